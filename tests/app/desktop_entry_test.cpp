// The desktop entry and the icon as `cmake --install` lays them out, checked
// by the freedesktop validator, and the types the entry declares cover every
// file name the player opens (as the system's MIME database names them).
#include "playlist/media_files.h"
#include "subtitles/subtitle_reader.h"
#include "support/test_support.h"

#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace rozodid::test {
namespace {

// Returns the entries of the MimeType line, or an empty list when the entry has none. "MimeType="
// is nine characters long, so mid(9) leaves the value alone, and skipping empty parts drops the
// piece after a closing semicolon: "a;b;" gives two types.
QStringList declared_types(const QString& entry) {
    QStringList out;
    for (const QString& line : QString::fromUtf8(read_all(entry)).split('\n'))
        if (line.startsWith("MimeType=")) out = line.mid(9).split(';', Qt::SkipEmptyParts);
    return out;
}

TEST(DesktopEntry, InstalledWithTheProgramAndValid) {
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::ForwardedChannels);
    // The prefix points into a temporary folder, so the install leaves the system's own folders
    // alone and is removed with the test.
    install.start("cmake", {"--install", build_dir(), "--prefix", prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0);
    for (const char* f : {"bin/rozodid", "bin/rozodid-cli", "share/applications/rozodid.desktop",
                             "share/icons/hicolor/scalable/apps/rozodid.svg"})
        EXPECT_TRUE(QFileInfo(prefix.filePath(f)).isFile()) << f;
    EXPECT_TRUE(read_all(prefix.filePath("share/icons/hicolor/scalable/apps/rozodid.svg")).contains("<svg"));

    // The skip comes after the file checks, so those still count on a machine without the
    // validator.
    if (QStandardPaths::findExecutable("desktop-file-validate").isEmpty()) GTEST_SKIP() << "no desktop-file-validate";
    QProcess validate;
    validate.start("desktop-file-validate", {prefix.filePath("share/applications/rozodid.desktop")});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAllStandardOutput().toStdString();
    EXPECT_TRUE(validate.readAllStandardOutput().trimmed().isEmpty()) << "no hints either";
}

TEST(DesktopEntry, DeclaresATypeForEveryFileThePlayerOpens) {
    const QStringList declared = declared_types(source_dir() + "/packaging/rozodid.desktop");
    // An empty list would make every extension below fail, which would hide the real cause.
    ASSERT_FALSE(declared.isEmpty());
    QMimeDatabase db;
    QStringList exts;
    for (const char* e : media_exts()) exts << e;
    for (const char* e : SUB_EXTS) exts << e;
    for (const QString& ext : exts) {
        bool covered = false;
        // The extension is joined straight to a dummy name, so it has to bring its own dot. One
        // file name can map to several types; one match is enough, by main name or by alias.
        for (const QMimeType& t : db.mimeTypesForFileName("name" + ext))
            for (const QString& name : QStringList{t.name()} + t.aliases())
                covered = covered || declared.contains(name);
        EXPECT_TRUE(covered) << ext.toStdString() << " has no declared type";
    }
}

}  // namespace
}  // namespace rozodid::test
