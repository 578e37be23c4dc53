// The main window built with the real engine (dummy outputs): widgets, texts,
// tooltips, check marks, the volume and the style sheet.
#include "app/rozodid.h"
#include "translate/live_session.h"
#include "support/printers.h"
#include "support/scripted_dialogs.h"
#include "support/test_support.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace rozodid;

namespace {

// Builds the real main window with scripted dialogs and an in-memory key store, then reads its
// widgets, menus, settings and files. The settings file is written under HOME before the window is
// constructed, so a test that gives settings must create its TempHome first. Without settings no
// file is written, and without a store an empty one is used. The window takes ownership of the
// store, so keys have to be in it before the call.
std::unique_ptr<Rozodid> make_window(const QByteArray& config_json = {},
                                     std::unique_ptr<MemoryCredentialStore> store = nullptr) {
    if (!config_json.isEmpty()) {
        EXPECT_TRUE(test::write_all(qEnvironmentVariable("HOME") + "/.rozodid/config.json", config_json));
    }
    if (!store) store = std::make_unique<MemoryCredentialStore>();
    return std::make_unique<Rozodid>(std::make_unique<test::ScriptedDialogs>(), std::move(store));
}

// Lists the entries in menu order, with separators shown as "---", so that one list comparison
// checks both texts and grouping.
QStringList menu_texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions()) out << (a->isSeparator() ? QStringLiteral("---") : a->text());
    return out;
}

}  // namespace

TEST(MainWindow, ControlBarHasEveryButtonWithItsTextAndTooltip) {
    test::TempHome home;
    auto w = make_window();
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_EQ(w->windowTitle(), "Rozodid");
    EXPECT_EQ(w->minimumSize(), QSize(960, 560));
    EXPECT_EQ(w->size(), QSize(1280, 760));
    EXPECT_TRUE(w->acceptDrops());
    EXPECT_TRUE(QDir(home.path() + "/.rozodid").exists());
    // Opening the window creates the settings folder but must not create the file. This holds
    // because make_window was called without settings here.
    EXPECT_FALSE(QFile::exists(home.path() + "/.rozodid/config.json"));  // nothing written yet

    const struct {
        QToolButton* button;
        const char* text;
        const char* tip;
        bool tbtn;
    } buttons[] = {
        {w->controls.btn_open, "📂", "열기 (Ctrl+O)", true},
        {w->controls.btn_prev, "⏮", "이전 (P)", true},
        {w->controls.btn_play, "▶", "재생/일시정지 (Space)", true},
        {w->controls.btn_stop, "⏹", "정지 (S)", true},
        {w->controls.btn_next, "⏭", "다음 (N)", true},
        {w->controls.btn_speed, "배속 1.0x", "재생 속도", false},
        {w->controls.btn_sub, "자막", "자막 열기 / 일본어→한국어 번역", false},
        {w->controls.btn_repeat, "🔁", "반복 모드 (R)", true},
        {w->controls.btn_shuffle, "🔀", "셔플 (H)", true},
        {w->controls.btn_mute, "🔊", "음소거 (M)", true},
        {w->controls.btn_list, "☰", "재생목록 보기/숨기기 (L)", true},
        {w->controls.btn_full, "⛶", "전체화면 (F)", true},
    };
    // Holds the button of the row before, so the table's order is also the expected order on
    // screen. The comparison needs real positions, which is why the window is shown first.
    QWidget* previous = nullptr;
    for (const auto& b : buttons) {
        ASSERT_NE(b.button, nullptr) << b.text;
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.text));
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.tip));
        // The tbtn flag separates the flat icon buttons from the two text buttons for speed and
        // subtitles. Those two are not auto-raised and open their menu at once on a click.
        EXPECT_EQ(b.button->autoRaise(), b.tbtn) << b.text;
        if (b.tbtn) {
            EXPECT_EQ(b.button->font().pointSize(), 13) << b.text;
        }
        EXPECT_EQ(b.button->popupMode(), b.tbtn ? QToolButton::DelayedPopup : QToolButton::InstantPopup);
        // Left to right in the bar.
        if (previous) {
            EXPECT_LT(previous->geometry().x(), b.button->geometry().x()) << b.text;
        }
        previous = b.button;
    }
    EXPECT_EQ(w->controls.bar->objectName(), "controlBar");
    EXPECT_EQ(w->controls.time_label->text(), "00:00");
    EXPECT_EQ(w->controls.dur_label->text(), "00:00");
    EXPECT_EQ(w->controls.time_label->objectName(), "timeLabel");
    EXPECT_EQ(w->controls.dur_label->objectName(), "timeLabel");
    EXPECT_EQ(w->controls.seek->minimum(), 0);
    EXPECT_EQ(w->controls.seek->maximum(), 1000);
    EXPECT_EQ(w->controls.volume->minimum(), 0);
    // The range goes beyond 100 because the volume may be amplified up to 150, and a new window
    // starts at 90.
    EXPECT_EQ(w->controls.volume->maximum(), 150);
    EXPECT_EQ(w->controls.volume->value(), 90);
    EXPECT_EQ(w->controls.volume->width(), 110);
    // The splitter's order is checked by identity: index 0 is the video and index 1 the playlist
    // panel.
    EXPECT_EQ(w->view.splitter->widget(0), w->view.video_frame);
    EXPECT_EQ(w->view.splitter->widget(1), w->playlist.panel);
    EXPECT_EQ(w->view.video_frame->styleSheet(), "background-color: #000000;");
    EXPECT_TRUE(w->view.timer->isActive());
    EXPECT_EQ(w->view.timer->interval(), 250);
}

TEST(MainWindow, PlaysARealFileInTheVideoArea) {
    test::TempHome home;
    auto w = make_window();
    // An unshown frame has no size, and the engine cannot scale a picture into it.
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    ASSERT_TRUE(w->player.open(test::test_media("clip_a.mp4")));
    w->player.play();
    long long t = 0;
    // Waits up to 300 steps of 10 ms, about three seconds, and leaves as soon as 500 ms of the
    // clip have played. QTest::qWait keeps the event loop running meanwhile, which a plain sleep
    // would not do.
    for (int i = 0; i < 300 && t < 500; ++i) {
        QTest::qWait(10);
        t = w->player.time();
    }
    EXPECT_GE(t, 500) << "the clip plays";
    EXPECT_EQ(w->player.state(), PlayerState::playing);
    // Stops playback before the window and the temporary home go out of scope.
    w->player.stop();
}

TEST(MainWindow, SpeedAndSubtitleMenusListEveryEntry) {
    test::TempHome home;
    auto w = make_window();
    EXPECT_EQ(menu_texts(w->controls.btn_speed->menu()),
              QStringList({"0.5x", "0.75x", "1.0x", "1.25x", "1.5x", "2.0x", "3.0x"}));
    EXPECT_EQ(menu_texts(w->controls.btn_sub->menu()),
              QStringList({"자막 파일 열기...", "일본어 자막 → 한국어 번역 (파일로 저장)",
                           "⚡ 실시간 자막 번역 (일→한)", "🎙 음성 듣고 자막 만들기 (일→한)",
                           "자막 설정 (크기/위치/색)...", "---", "Gemini로 번역 (고품질)", "Gemini API 키 설정...",
                           "Claude로 번역 (고품질)", "Claude API 키 설정...", "---", "자막 끄기", "---",
                           "오디오 트랙", "자막 트랙"}));
    int checkable = 0;
    // isCheckable() adds 0 or 1 for each action. Of the fifteen entries, separators included,
    // exactly three may carry a check mark.
    for (QAction* a : w->controls.btn_sub->menu()->actions()) checkable += a->isCheckable();
    EXPECT_EQ(checkable, 3);
    EXPECT_TRUE(w->live.action->isCheckable());
    EXPECT_FALSE(w->live.action->isChecked());
    EXPECT_FALSE(w->engines.gemini_action->isChecked());
    EXPECT_FALSE(w->engines.claude_action->isChecked());
    EXPECT_FALSE(w->live_session().live_pref());
}

TEST(MainWindow, CheckMarksFollowTheSettings) {
    // Settings are read by truthiness: 0 counts as off, while "yes" and "on" count as on. An
    // engine is checked only when its setting is on and its key is stored, and with both ready
    // only the Claude entry is checked. A null key in a row means that none is stored.
    const struct {
        const char* config;
        const char* gemini_key;
        const char* claude_key;
        bool live, gemini, claude;
    } cases[] = {
        {R"({"live_translate": true})", nullptr, nullptr, true, false, false},
        {R"({"live_translate": 0, "use_gemini": true})", "g-key", nullptr, false, true, false},
        {R"({"use_gemini": true})", nullptr, nullptr, false, false, false},  // no key: free engines
        {R"({"use_gemini": true, "use_claude": true})", "g-key", "c-key", false, false, true},
        {R"({"use_claude": "yes", "live_translate": "on"})", nullptr, "c-key", true, false, true},
    };
    for (const auto& c : cases) {
        // A new home for each row, so that the settings file of one row cannot reach the next.
        test::TempHome home;
        // The keys are written while the test still owns the store; after the move below, store is
        // empty.
        auto store = std::make_unique<MemoryCredentialStore>();
        if (c.gemini_key) store->write("gemini_api_key", c.gemini_key);
        if (c.claude_key) store->write("claude_api_key", c.claude_key);
        auto w = make_window(c.config, std::move(store));
        EXPECT_EQ(w->live.action->isChecked(), c.live) << c.config;
        EXPECT_EQ(w->live_session().live_pref(), c.live) << c.config;
        EXPECT_EQ(w->engines.gemini_action->isChecked(), c.gemini) << c.config;
        EXPECT_EQ(w->engines.claude_action->isChecked(), c.claude) << c.config;
    }
}

TEST(MainWindow, DarkStyleSheetRulesInOrder) {
    test::TempHome home;
    auto w = make_window();
    // On the application, so top-level windows and dialogs get it too.
    const QString sheet = qApp->styleSheet();
    const char* selectors[] = {"QMainWindow, QWidget", "#controlBar", "#plHeader", "#plCount", "#timeLabel",
                               "QListWidget", "QListWidget::item", "QListWidget::item:selected",
                               "QListWidget::item:hover", "QListWidget::item:selected:hover", "QPushButton", "QPushButton:hover",
                               "QPushButton:pressed", "QToolButton", "QToolButton:hover",
                               "QToolButton::menu-indicator", "QSlider::groove:horizontal",
                               "QSlider::sub-page:horizontal", "QSlider::handle:horizontal", "QMenu",
                               "QMenu::item:selected", "QSplitter::handle"};
    // The sheet has one rule per line and no newline at its end, as a trailing one would add an
    // empty element and break the count of 22.
    const QStringList rules = sheet.split('\n');
    ASSERT_EQ(rules.size(), static_cast<qsizetype>(std::size(selectors)));
    // The order matters because, among Qt rules of equal weight, the later one wins. The hover
    // rule for list items follows the selected rule, for example, and the rule for both states
    // together settles how a selected item under the mouse looks.
    for (std::size_t i = 0; i < std::size(selectors); ++i)
        EXPECT_TRUE(rules[i].startsWith(QString(selectors[i]) + " {")) << rules[i].toStdString();
    EXPECT_TRUE(sheet.contains("QMainWindow, QWidget { background-color: #1b1d23; color: #e6e6e6; }"));
    EXPECT_TRUE(sheet.contains(
        "QSlider::handle:horizontal { background: #ffffff; width: 13px; margin: -5px 0; border-radius: 7px; }"));
    EXPECT_TRUE(sheet.contains("QSplitter::handle { background-color: #2f333c; width: 3px; }"));
    // The sheet reaches the children.
    w->show();
    // Read only after show(), since a widget takes up its style sheet colours when it is polished,
    // at the latest on being shown.
    EXPECT_EQ(w->controls.bar->palette().color(QPalette::Window), QColor("#23262e"));
}

TEST(MainWindow, UnreachableKeyStoreIsToldOnceAndKeysStayOutOfTheFile) {
    test::TempHome home;
    auto store = std::make_unique<MemoryCredentialStore>();
    // Makes the store act as out of reach, so the save below has nowhere to put the key.
    store->reachable = false;
    auto dialogs = std::make_unique<test::ScriptedDialogs>();
    // Taken before the dialogs are moved into the window. The pointer does not own them and is
    // used only while the window is alive.
    auto* script = dialogs.get();
    Rozodid w(std::move(dialogs), std::move(store));
    w.config.set(keys::GEMINI_API_KEY, "secret-gemini-key");
    w.config.set(keys::USE_GEMINI, true);
    w._save_config();
    // The second save fails for the same reason as the first, yet the check below still expects
    // one message in total.
    w._save_config();
    ASSERT_EQ(script->messages().size(), 1);
    EXPECT_TRUE(script->messages()[0].startsWith(QString::fromUtf8("API 키 저장 실패|")));
    EXPECT_EQ(w.config.text(keys::GEMINI_API_KEY), "secret-gemini-key") << "still in effect for this run";
    const QByteArray file = test::read_all(home.path() + "/.rozodid/config.json");
    // The whole file is compared, so a key written under any name would show up. The ordinary
    // setting is still saved although the key store failed.
    EXPECT_EQ(file, "{\n  \"use_gemini\": true\n}");
}
