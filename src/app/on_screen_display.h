// OnScreenDisplay: short messages over the video through the engine's text
// overlay (the marquee), taken away again after a moment. Speech captions use
// the same overlay; the window asks feedback_places (track_rules.h) before
// showing anything, and the display never hides the overlay while `captions_live`
// says the captions hold it. GUI thread.
#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QTimer;

namespace rozodid {

class Player;

class OnScreenDisplay : public QObject {
public:
    static constexpr int SHOW_MS = 1500;

    OnScreenDisplay(Player& player, std::function<bool()> captions_live, QObject* parent = nullptr);

    // Shows `text` at the top of the picture for SHOW_MS; a newer text replaces it.
    void show(const QString& text);
    bool showing() const { return showing_; }
    const QString& text() const { return text_; }

private:
    void hide();

    Player& player_;
    std::function<bool()> captions_live_;
    QTimer* timer_ = nullptr;
    bool showing_ = false;
    QString text_;
};

}  // namespace rozodid
