// An error escaping an event handler is logged as "Uncaught exception" and
// printed on stderr, and the event loop goes on. Own main: the application
// object must be the program's own.
#include "base/log.h"
#include "app/startup.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("QT_QPA_PLATFORM", "offscreen");
    rozodid::log_open();
    rozodid::RozodidApplication app(argc, argv);

    int after = 0;
    QTimer::singleShot(0, [] { throw std::runtime_error("boom in a handler"); });
    QTimer::singleShot(20, [&] { after = 1; });
    QTimer::singleShot(40, [&] { app.quit(); });
    app.exec();
    rozodid::log_close();

    QFile f(home.path() + "/.rozodid/rozodid.log");
    f.open(QIODevice::ReadOnly);
    const QString log = QString::fromUtf8(f.readAll());
    int failures = 0;
    auto check = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\nlog:\n%s\n", what, log.toUtf8().constData());
            ++failures;
        }
    };
    check(after == 1, "the event loop went on after the error");
    check(log.contains(" ERROR Uncaught exception\n"), "ERROR record \"Uncaught exception\"");
    check(log.contains("std::runtime_error: boom in a handler\n"), "error details on the following lines");
    if (!failures) std::printf("uncaught_test: passed\n");
    return failures ? 1 : 0;
}
