// Audio and subtitle tracks of the playing file, chosen from the subtitle
// menu and the video's context menu; the subtitle delay keys; short messages
// over the video. Names and places are decided in track_rules.h.
#include "app/rozodid.h"
#include "app/on_screen_display.h"
#include "app/track_rules.h"

#include <QActionGroup>
#include <QFrame>
#include <QMenu>
#include <QStatusBar>

namespace rozodid {

// Runs each time the submenu is about to open and rebuilds it from the engine's present tracks, so
// entries of an earlier file do not linger.
void Rozodid::_fill_track_menu(QMenu* menu, TrackMenu kind) {
    menu->clear();
    const bool audio = kind == TrackMenu::audio;
    const std::vector<TrackEntry> entries =
        !player.has_media() ? std::vector<TrackEntry>{}
        : audio             ? audio_entries(player.audio_tracks(), player.audio_track())
                            : subtitle_entries(player.subtitle_tracks(), player.subtitle_track());
    // A subtitle list with media holds at least "끄기", so "(없음)" appears only without media or for
    // a file with no audio tracks.
    if (entries.empty()) {
        menu->addAction(QStringLiteral("(없음)"))->setEnabled(false);
        return;
    }
    // A QActionGroup is exclusive by default, so one check mark moves between the entries.
    auto* group = new QActionGroup(menu);
    for (const TrackEntry& e : entries) {
        QAction* a = menu->addAction(e.label);
        a->setCheckable(true);
        a->setChecked(e.checked);
        group->addAction(a);
        // Copied for the lambda, because entries is gone by the time the user picks.
        const int id = e.id;
        connect(a, &QAction::triggered, this, [this, audio, id] {
            if (audio) {
                player.set_audio_track(id);
            } else {
                _turn_off_speech();  // a subtitle and the captions would overlap
                player.set_subtitle_track(id);
            }
        });
    }
}

QMenu* Rozodid::_add_track_menus(QMenu* menu) {
    QMenu* audio = menu->addMenu(QStringLiteral("오디오 트랙"));
    connect(audio, &QMenu::aboutToShow, this, [this, audio] { _fill_track_menu(audio, TrackMenu::audio); });
    QMenu* subs = menu->addMenu(QStringLiteral("자막 트랙"));
    connect(subs, &QMenu::aboutToShow, this, [this, subs] { _fill_track_menu(subs, TrackMenu::subtitle); });
    return menu;
}

QMenu* Rozodid::_video_menu() {
    auto* menu = new QMenu(this);
    // Each call makes a new menu that deletes itself when closed; the caller must not delete it or
    // keep the pointer after that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    _add_track_menus(menu);
    menu->addSeparator();
    menu->addAction(QStringLiteral("자막 파일 열기..."), this, &Rozodid::open_subtitle_file);
    menu->addAction(QStringLiteral("자막 끄기"), this, &Rozodid::disable_subtitle);
    return menu;
}

void Rozodid::shift_subtitle_delay(long long ms) {
    if (!player.has_media()) return;
    // The engine takes the total, not the step: two presses of +100 send 100, then 200, and show
    // "+0.1초", then "+0.2초".
    subtitles.delay_ms += ms;
    player.set_subtitle_delay_ms(subtitles.delay_ms);
    _feedback(FeedbackKind::subtitle_delay, subtitle_delay_text(subtitles.delay_ms), 1500);
}

void Rozodid::_reset_subtitle_delay() {
    subtitles.delay_ms = 0;
    player.set_subtitle_delay_ms(0);
}

OnScreenDisplay& Rozodid::osd() {
    // Built on first use and reused afterwards. The callback tests speech_ before _speech_on(), so
    // the second is asked only when the first is set.
    if (!osd_) osd_ = new OnScreenDisplay(player, [this] { return speech_ && _speech_on(); }, this);
    return *osd_;
}

void Rozodid::_feedback(FeedbackKind kind, const QString& text, int ms) {
    const FeedbackPlaces places = feedback_places(kind, !statusBar()->isHidden(), speech_ && _speech_on());
    if (places.status_bar) statusBar()->showMessage(text, ms);
    if (places.on_screen) osd().show(text);
}

}  // namespace rozodid
