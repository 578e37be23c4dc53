// The main window's subtitle commands on a playing file with the real engine:
// opening a subtitle file, turning subtitles off, and the style dialog.
#include "playlist/window_fixture.h"
#include "subtitles/subtitle_style_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <nlohmann/json.hpp>

namespace rozodid::test {
namespace {

// Drives the window's subtitle commands and checks what they leave behind: status text, the
// engine's selected track, and the config in memory and on disk. Dialogs are answered from queues
// that a test fills before it gives the command: `files` holds the path a file dialog returns,
// `dialog_scripts` a callback that works the style dialog and returns its result code. Buttons are
// found by their exact label, and a label that is not there is recorded as a failure and gives
// nullptr. A loaded track appears some time after the command returns, so tests poll for it.
QPushButton* button(QDialog* d, const char* text) {
    for (QPushButton* b : d->findChildren<QPushButton*>())
        if (b->text() == QString::fromUtf8(text)) return b;
    ADD_FAILURE() << "no button " << text;
    return nullptr;
}

class SubtitleDisplay : public WindowTest {
protected:
    QString subtitle;
    void SetUp() override {
        WindowTest::SetUp();
        // The space and the Hangul have to survive both the way to the engine and the status line.
        subtitle = home.path() + "/subs/첫 자막.srt";
        // One cue spans the first 30 s, so the subtitle is due whenever a test loads it early in
        // playback.
        write_all(subtitle, "1\n00:00:00,000 --> 00:00:30,000\n자막\n");
    }
    // A failed ASSERT in here returns from this helper alone; the calling test runs on.
    void play_long() {
        w->add_paths({test_media("long_d.mkv")}, true);
        ASSERT_TRUE(wait_playing());
    }
    int spu() const { return w->player.subtitle_track(); }
    int spu_count() const { return w->player.subtitle_track_count(); }
    // With exceptions off, a missing or broken file parses to a discarded value instead of
    // throwing at this point.
    nlohmann::json saved_config() const {
        return nlohmann::json::parse(read_all(home.path() + "/.rozodid/config.json").toStdString(), nullptr, false);
    }
};

TEST_F(SubtitleDisplay, OpenTurnOffAndOpenAgain) {
    play_long();
    dialogs->files.push_back(subtitle);
    w->open_subtitle_file();
    // Guards the back() below, which is undefined on an empty list.
    ASSERT_FALSE(dialogs->calls.empty());
    const auto& call = dialogs->calls.back();
    EXPECT_EQ(call.kind, "open_file");
    EXPECT_EQ(call.title, "자막 파일 열기");
    // The recorded text is the start folder and the filter joined by '|'. While a file plays, the
    // start folder is that file's own.
    EXPECT_EQ(call.text, QFileInfo(test_media("long_d.mkv")).absolutePath() +
                             "|자막 파일 (*.srt *.ass *.ssa *.vtt);;모든 파일 (*.*)");
    EXPECT_EQ(w->subtitles.last_sub_path, subtitle);
    EXPECT_EQ(status(), "자막 적용: 첫 자막.srt");
    EXPECT_TRUE(wait_for([&] { return spu_count() > 0 && spu() != -1; }, 5000)) << "the subtitle shows";

    w->disable_subtitle();
    EXPECT_EQ(status(), "자막 끔");
    // Checked without polling: the track has to be off by the time the command returns.
    EXPECT_EQ(spu(), -1);

    // Handed the same file again within a second or so, the engine at times
    // drops it; a user's next trip through the menu and the file dialog takes
    // longer than that.
    QTest::qWait(3000);
    dialogs->files.push_back(subtitle);
    w->open_subtitle_file();
    EXPECT_TRUE(wait_for([&] { return spu() != -1; }, 5000)) << "shown again after turning off";
}

TEST_F(SubtitleDisplay, CancelledDialogChangesNothing) {
    w->playlist.last_dir = home.path() + "/subs";
    w->subtitles.last_sub_path = "/earlier.srt";
    // A marker text: if the cancelled command wrote any status message, this one would be gone.
    w->statusBar()->showMessage("before");
    // An empty path is how the file dialog reports a cancel.
    dialogs->files.push_back(QString());
    w->open_subtitle_file();
    EXPECT_EQ(dialogs->calls.back().text.section('|', 0, 0), home.path() + "/subs");  // no video yet: last_dir
    EXPECT_EQ(w->subtitles.last_sub_path, "/earlier.srt");
    EXPECT_EQ(status(), "before");
    EXPECT_EQ(w->playlist.last_dir, home.path() + "/subs");
}

TEST_F(SubtitleDisplay, ReplacingLoadOnThePlayingFile) {
    play_long();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(w->_load_vlc_subtitle(subtitle));
    // The loads return before the track exists, so the count is polled; it asks for at least one
    // track, not for three.
    EXPECT_TRUE(wait_for([&] { return spu_count() > 0; }, 5000));
}

TEST_F(SubtitleDisplay, StyleDialogLayoutAndAutomaticSize) {
    dialogs->dialog_scripts.push_back([](QDialog* d) {
        EXPECT_EQ(d->windowTitle(), "자막 설정");
        EXPECT_GE(d->minimumWidth(), 360);
        auto* grid = qobject_cast<QGridLayout*>(d->layout());
        EXPECT_TRUE(grid);
        // ASSERT macros return void and so cannot be used in a lambda that returns a value. The
        // cast to int gives both return statements the same type, as the deduced return type
        // needs.
        if (!grid) return int(QDialog::Rejected);
        // An empty cell or a widget that is no label reads as "", so a layout change shows up as a
        // failed comparison, not a crash.
        auto text_at = [&](int r, int c) {
            auto* item = grid->itemAtPosition(r, c);
            auto* label = item ? qobject_cast<QLabel*>(item->widget()) : nullptr;
            return label ? label->text() : QString();
        };
        EXPECT_EQ(text_at(0, 0), "크기(px)");
        EXPECT_EQ(text_at(1, 0), "색상");
        EXPECT_EQ(text_at(2, 0), "적용하면 저장되며, 다음 실행부터 반영됩니다.");
        auto* slider = d->findChild<QSlider*>();
        EXPECT_EQ(slider, grid->itemAtPosition(0, 1)->widget());
        EXPECT_EQ(slider->minimum(), 0);
        EXPECT_EQ(slider->maximum(), 72);
        // Moving to 24 first makes the later 0 a real change; a slider signals only changed
        // values, and the label has to go from "24" to the word for automatic.
        slider->setValue(24);
        EXPECT_EQ(text_at(0, 2), "24");
        slider->setValue(0);
        EXPECT_EQ(text_at(0, 2), "자동");
        EXPECT_EQ(grid->itemAtPosition(3, 1)->widget(), button(d, "적용"));
        EXPECT_EQ(grid->itemAtPosition(3, 2)->widget(), button(d, "취소"));
        button(d, "적용")->click();
        return d->result();
    });
    w->open_subtitle_style();
    EXPECT_EQ(w->config.get(keys::SUB_SIZE), 0);
    EXPECT_EQ(w->config.get(keys::SUB_COLOR), 16777215);  // white, stored though never chosen
    const auto saved = saved_config();
    // The fallback -1 differs from the expected value, so a key missing from the file fails the
    // check.
    EXPECT_EQ(saved.value("sub_size", -1), 0);
    EXPECT_EQ(saved.value("sub_color", -1), 16777215);
}

TEST_F(SubtitleDisplay, StyleDialogCancelStoresNothing) {
    dialogs->dialog_scripts.push_back([](QDialog* d) {
        button(d, "노랑")->click();
        d->findChild<QSlider*>()->setValue(40);
        button(d, "취소")->click();
        return d->result();
    });
    w->open_subtitle_style();
    EXPECT_FALSE(w->config.contains(keys::SUB_SIZE));
    EXPECT_FALSE(w->config.contains(keys::SUB_COLOR));
    // Cancelling must not even create the config file.
    EXPECT_FALSE(QFile::exists(home.path() + "/.rozodid/config.json"));
}

TEST_F(SubtitleDisplay, StyleDialogPresetsAndPicker) {
    w->config.set(keys::SUB_SIZE, 30);
    // 0x66CCFF is 6737151, the same colour as the last preset in the table below.
    w->config.set(keys::SUB_COLOR, 0x66CCFF);
    std::vector<int> picker_started_at;
    auto script = [&](std::function<void(SubtitleStyleDialog*)> edit) {
        // `edit` is captured by value because the queued callback may be kept after script() has
        // returned and its parameter is gone.
        dialogs->dialog_scripts.push_back([&, edit](QDialog* d) {
            auto* dialog = dynamic_cast<SubtitleStyleDialog*>(d);
            EXPECT_TRUE(dialog);
            if (!dialog) return int(QDialog::Rejected);
            edit(dialog);
            button(d, "적용")->click();
            return d->result();
        });
        w->open_subtitle_style();
    };
    script([&](SubtitleStyleDialog* d) {
        EXPECT_EQ(d->slider()->value(), 30);
        EXPECT_EQ(d->value_label()->text(), "30");
        // Stands in for the colour picker: it notes the colour it was opened with and answers
        // 0x123456, which is 1193046 in the config.
        d->pick_color = [&](int initial) -> std::optional<int> {
            picker_started_at.push_back(initial);
            return 0x123456;
        };
        button(d, "직접…")->click();
    });
    EXPECT_EQ(picker_started_at, std::vector<int>{0x66CCFF});
    EXPECT_EQ(w->config.get(keys::SUB_COLOR), 1193046);
    EXPECT_EQ(w->config.get(keys::SUB_SIZE), 30);

    const struct {
        const char* name;
        int rgb;
    } presets[] = {{"흰색", 16777215}, {"노랑", 16776960}, {"연두", 6750054}, {"하늘", 6737151}};
    // Order matters: the last preset leaves 6737151 stored, and the cancelled picker below has to
    // keep exactly that.
    for (const auto& p : presets) {
        script([&](SubtitleStyleDialog* d) { button(d, p.name)->click(); });
        EXPECT_EQ(w->config.get(keys::SUB_COLOR), p.rgb) << p.name;
    }
    script([&](SubtitleStyleDialog* d) {
        d->pick_color = [](int) -> std::optional<int> { return std::nullopt; };  // picker cancelled
        button(d, "직접…")->click();
    });
    EXPECT_EQ(w->config.get(keys::SUB_COLOR), 6737151);
    EXPECT_EQ(saved_config().value("sub_color", -1), 6737151);
}

TEST_F(SubtitleDisplay, StyleDialogReturnAppliesAndMarksTheColour) {
    w->config.set(keys::SUB_COLOR, 0x123456);
    dialogs->dialog_scripts.push_back([](QDialog* d) {
        auto* dialog = dynamic_cast<SubtitleStyleDialog*>(d);
        EXPECT_TRUE(dialog);
        if (!dialog) return int(QDialog::Rejected);
        // The dialog must be visible for the focus and the key press to reach its button.
        d->show();
        EXPECT_EQ(dialog->marked_color(), button(d, "직접…")) << "a colour of no preset";
        QPushButton* yellow = button(d, "노랑");
        yellow->setFocus();
        QTest::mouseClick(yellow, Qt::LeftButton);
        EXPECT_EQ(dialog->marked_color(), yellow);
        EXPECT_EQ(button(d, "흰색")->isChecked(), false);
        // Return while a colour button has the focus still means "적용".
        QTest::keyClick(yellow, Qt::Key_Return);
        return d->result();
    });
    w->open_subtitle_style();
    EXPECT_EQ(w->config.get(keys::SUB_COLOR), 16776960);
    // The size was never set here; applying stores it along with the colour.
    EXPECT_TRUE(w->config.contains(keys::SUB_SIZE));
    // With nothing stored, white is marked.
    SubtitleStyleDialog fresh(0, DEFAULT_SUB_COLOR);
    EXPECT_EQ(fresh.marked_color(), button(&fresh, "흰색"));
}

}  // namespace
}  // namespace rozodid::test
