// Start-up pieces that need no process of their own.
#include "app/startup.h"
#include "support/test_support.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace rozodid;

// Checks the start-up helpers by calling them directly and comparing returned texts, path lists or
// environment variables with expected values. The engine and platform tests work through
// process-wide environment variables, so each one saves what it overwrites and puts values back at
// its end. The files and folders the path and engine tests need are built under a TempHome. The
// button test needs an application object to exist already, because it dereferences
// QCoreApplication::instance().
TEST(StartupText, MissingEngineBoxHasItsSixLines) {
    const QStringList lines = vlc_missing_text("libvlc.so.5: cannot open shared object file").split('\n');
    // Fatal on purpose: the checks below index lines[0] to lines[5], which would be out of range
    // on a shorter text.
    ASSERT_EQ(lines.size(), 6);
    EXPECT_FALSE(lines[0].isEmpty());
    EXPECT_EQ(lines[1], "");
    EXPECT_TRUE(lines[2].startsWith("1) https://"));
    EXPECT_TRUE(lines[2].endsWith(QString::fromUtf8(" 에서 VLC 64bit 설치")));
    EXPECT_TRUE(lines[3].startsWith("2) "));
    EXPECT_EQ(lines[4], "");
    // The loader's own message comes back unchanged after the Korean prefix, so the reason given
    // to vlc_missing_text is not lost.
    EXPECT_EQ(lines[5], QString::fromUtf8("오류: libvlc.so.5: cannot open shared object file"));
}

TEST(StartupText, QtsOwnButtonsSpeakKorean) {
    // The texts have to be installed before any box is built below, since a standard button takes
    // its text when it is created.
    ASSERT_TRUE(use_korean_qt_texts(*QCoreApplication::instance()));
    const struct {
        QDialogButtonBox::StandardButton button;
        const char* text;
    } table[] = {
        {QDialogButtonBox::Ok, "확인"},  {QDialogButtonBox::Cancel, "취소"}, {QDialogButtonBox::Yes, "예(Y)"},
        {QDialogButtonBox::No, "아니요(N)"}, {QDialogButtonBox::Close, "닫기"},  {QDialogButtonBox::Apply, "적용"},
    };
    for (const auto& row : table) {
        QDialogButtonBox box(row.button);
        // Qt marks the shortcut letter with '&', so a label such as "예(&Y)" is compared as "예(Y)".
        EXPECT_EQ(box.button(row.button)->text().remove('&').toStdString(), row.text);
    }
    // The program's own message boxes take the same buttons.
    QMessageBox message(QMessageBox::Question, "Rozodid", "?", QMessageBox::Yes | QMessageBox::Cancel);
    EXPECT_EQ(message.button(QMessageBox::Cancel)->text().remove('&').toStdString(), "취소");
}

TEST(StartupPaths, OnlyExistingPathsAreHandedOnInOrder) {
    test::TempHome home;
    const QString dir = home.path() + "/media";
    QDir().mkpath(dir);
    ASSERT_TRUE(test::write_all(home.path() + "/a.txt", "x"));
    const QStringList args{"rozodid", home.path() + "/missing.mkv", dir, home.path() + "/a.txt", dir};
    // Of the four paths, only missing.mkv is dropped. The folder passes just as a plain file does,
    // and its second mention is kept, so the result has three entries in argument order.
    EXPECT_EQ(existing_paths(args), QStringList({dir, home.path() + "/a.txt", dir}));
    EXPECT_TRUE(existing_paths({"rozodid", "/no/such"}).isEmpty());
    EXPECT_TRUE(existing_paths({"rozodid"}).isEmpty());
}

TEST(StartupEngine, PackagedEngineFolderIsUsedOnlyWhenItHoldsTheLibrary) {
    test::TempHome home;
    const QString prog = home.path() + "/prog";
    // Creates vlc_engine and its plugins folder, but no library yet, which is the state the first
    // call must leave alone.
    QDir().mkpath(prog + "/vlc_engine/plugins");
    qunsetenv("ROZODID_LIBVLC");
    // Kept for the end of the test, because the calls below change the variable for the whole
    // process.
    const QByteArray old_plugins = qgetenv("VLC_PLUGIN_PATH");
    qunsetenv("VLC_PLUGIN_PATH");

    use_packaged_engine(prog.toStdString());
    EXPECT_TRUE(qEnvironmentVariableIsEmpty("ROZODID_LIBVLC")) << "no library in the folder: nothing changes";

    // The content is plain text, so the choice of the folder rests on the file being present and
    // not on its being loadable.
    ASSERT_TRUE(test::write_all(prog + "/vlc_engine/libvlc.so.5", "not really a library"));
    use_packaged_engine(prog.toStdString());
    EXPECT_EQ(qEnvironmentVariable("ROZODID_LIBVLC"), prog + "/vlc_engine/libvlc.so.5");
    EXPECT_EQ(qEnvironmentVariable("VLC_PLUGIN_PATH"), prog + "/vlc_engine/plugins");

    // What the user named wins.
    qputenv("ROZODID_LIBVLC", "/mine/libvlc.so");
    // Both variables are replaced while the packaged library is still in place, so the next call
    // has a usable folder and must still leave them as they are.
    qputenv("VLC_PLUGIN_PATH", "/mine/plugins");
    use_packaged_engine(prog.toStdString());
    EXPECT_EQ(qEnvironmentVariable("ROZODID_LIBVLC"), "/mine/libvlc.so");
    EXPECT_EQ(qEnvironmentVariable("VLC_PLUGIN_PATH"), "/mine/plugins");

    qunsetenv("ROZODID_LIBVLC");
    if (old_plugins.isEmpty()) qunsetenv("VLC_PLUGIN_PATH"); else qputenv("VLC_PLUGIN_PATH", old_plugins);
}

TEST(StartupPlatform, WaylandDesktopWithXWaylandBindsVideoThroughX11) {
    const QByteArray old_platform = qgetenv("QT_QPA_PLATFORM"), old_wayland = qgetenv("WAYLAND_DISPLAY"),
                     old_display = qgetenv("DISPLAY");
    const struct {
        const char *platform, *wayland, *display, *expected;
    } cases[] = {
        {"", "wayland-0", ":0", "xcb"},
        {"", "wayland-0", "", ""},          // no XWayland: left to Qt
        {"", "", ":0", ""},                 // plain X11 session
        {"wayland", "wayland-0", ":0", "wayland"},  // the user's choice wins
    };
    // All three variables are set anew for each row, because the call itself may write
    // QT_QPA_PLATFORM: after the first row it holds "xcb", which the second row would otherwise
    // take for the user's choice.
    for (const auto& c : cases) {
        qputenv("QT_QPA_PLATFORM", c.platform);
        qputenv("WAYLAND_DISPLAY", c.wayland);
        qputenv("DISPLAY", c.display);
        prefer_x11_video_binding();
        EXPECT_EQ(qgetenv("QT_QPA_PLATFORM"), QByteArray(c.expected)) << c.wayland << " " << c.display;
    }
    // Puts the saved values back so that later tests in this process do not run with the last
    // row's "wayland" and ":0".
    qputenv("QT_QPA_PLATFORM", old_platform);
    qputenv("WAYLAND_DISPLAY", old_wayland);
    qputenv("DISPLAY", old_display);
}
