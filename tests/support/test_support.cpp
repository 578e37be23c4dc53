#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <cstdlib>
#include <mutex>

namespace rozodid::test {

TempHome::TempHome() {
    had_home_ = qEnvironmentVariableIsSet("HOME");
    old_home_ = qgetenv("HOME");
    qputenv("HOME", dir_.path().toUtf8());
}

TempHome::~TempHome() {
    if (had_home_)
        qputenv("HOME", old_home_);
    else
        qunsetenv("HOME");
}

static QString env_or(const char* name, const QString& fallback) {
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : QString::fromUtf8(v);
}

QString source_dir() { return env_or("ROZODID_SOURCE_DIR", QStringLiteral(ROZODID_TEST_SOURCE_DIR)); }
QString build_dir() { return env_or("ROZODID_BUILD_DIR", QStringLiteral(ROZODID_TEST_BUILD_DIR)); }

QString testdata(const QString& relative) {
    const QString root = env_or("ROZODID_TESTDATA", source_dir() + "/tests/testdata");
    return relative.isEmpty() ? root : root + "/" + relative;
}

QString test_media(const QString& name) {
    static std::once_flag once;
    const QString dir = build_dir() + "/test-media";
    std::call_once(once, [&] {
        QProcess p;
        p.setProcessChannelMode(QProcess::ForwardedChannels);
        p.start(source_dir() + "/scripts/make-test-media", {dir});
        p.waitForFinished(-1);
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qFatal("scripts/make-test-media failed");
    });
    return dir + "/" + name;
}

CliRun run_cli(const QStringList& args, int timeout_ms) {
    QProcess p;
    p.start(build_dir() + "/rozodid-cli", args);
    p.closeWriteChannel();
    const bool ended = p.waitForFinished(timeout_ms);
    return {ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

bool write_all(const QString& path, const QByteArray& data) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    return f.write(data) == data.size();
}

}  // namespace rozodid::test
