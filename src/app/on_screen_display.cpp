/*
 * Writes a text into the player's marquee and clears it when a single-shot timer runs out. show()
 * sets the options, then marks the message as showing and starts the timer, whose timeout calls
 * hide(). Captions write to the same marquee, so hide() asks captions_live_ before touching it.
 * Engine errors are logged here and do not reach the caller.
 */
#include "app/on_screen_display.h"

#include "app/player.h"
#include "base/log.h"
#include "speech/speech_host.h"

#include <QTimer>
#include <stdexcept>

namespace rozodid {

namespace {
constexpr int OSD_SIZE = 28;
constexpr int OSD_TOP = 4;  // top, horizontally centred
constexpr int OSD_COLOR = 0xFFFFFF;
}  // namespace

OnScreenDisplay::OnScreenDisplay(Player& player, std::function<bool()> captions_live, QObject* parent)
    : QObject(parent), player_(player), captions_live_(std::move(captions_live)), timer_(new QTimer(this)) {
    timer_->setSingleShot(true);
    timer_->setInterval(SHOW_MS);
    connect(timer_, &QTimer::timeout, this, &OnScreenDisplay::hide);
}

void OnScreenDisplay::show(const QString& text) {
    try {
        // Every option the captions set too, so neither inherits the other's look.
        player_.set_marquee_int(marquee_Size, OSD_SIZE);
        player_.set_marquee_int(marquee_Color, OSD_COLOR);
        player_.set_marquee_int(marquee_Position, OSD_TOP);
        player_.set_marquee_int(marquee_Y, OSD_SIZE);
        player_.set_marquee_int(marquee_Enable, 1);
        player_.set_marquee_string(marquee_Text, text.toStdString());
    } catch (const std::exception& e) {
        log_exception(e, "화면 표시 실패");
        return;
    }
    // Reached only when the engine calls above did not throw; after a failure the earlier
    // message's state and timer stay as they were.
    showing_ = true;
    text_ = text;
    // Restarts a running timer: a text shown 1000 ms after another still gets its full 1500 ms.
    timer_->start();
}

void OnScreenDisplay::hide() {
    if (!showing_) return;
    showing_ = false;
    text_.clear();
    // Captions started meanwhile own the overlay now: leave it to them.
    if (captions_live_ && captions_live_()) return;
    try {
        player_.set_marquee_string(marquee_Text, "");
        player_.set_marquee_int(marquee_Enable, 0);
    } catch (const std::exception& e) {
        log_exception(e, "화면 표시 실패");
    }
}

}  // namespace rozodid
