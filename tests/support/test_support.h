// Helpers shared by every test: a private HOME, the test data folder and the
// test media made by scripts/make-test-media.
#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

namespace rozodid::test {

// Points HOME at a fresh empty folder for the life of the object.
class TempHome {
public:
    TempHome();
    ~TempHome();
    QString path() const { return dir_.path(); }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

private:
    QTemporaryDir dir_;
    QByteArray old_home_;
    bool had_home_ = false;
};

// tests/testdata (real-world inputs from other projects; never edited).
QString testdata(const QString& relative = {});

// The source tree and the build tree.
QString source_dir();
QString build_dir();

// Folder of media made by scripts/make-test-media (made once per build tree,
// reused afterwards). Returns the absolute path of `name` inside it.
QString test_media(const QString& name);

// Reads a whole file; empty when it cannot be read.
QByteArray read_all(const QString& path);

// build/rozodid-cli run to its end with no standard input: exit status (-1
// when it crashed or did not end within `timeout_ms`) and both outputs.
struct CliRun {
    int status;
    QByteArray out, err;
};
CliRun run_cli(const QStringList& args, int timeout_ms = 240000);
// Writes bytes to a file, making parent folders; false on failure.
bool write_all(const QString& path, const QByteArray& data);

}  // namespace rozodid::test
