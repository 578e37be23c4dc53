#include "base/worker.h"

namespace rozodid {

QString Worker::class_name() const {
    const QString full = QString::fromLatin1(metaObject()->className());
    const qsizetype at = full.lastIndexOf(QLatin1String("::"));
    return at < 0 ? full : full.mid(at + 2);
}

}  // namespace rozodid
