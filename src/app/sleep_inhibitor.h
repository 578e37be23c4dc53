// Keeps the screen saver and system sleep away while asked to: the desktop's
// org.freedesktop.ScreenSaver Inhibit on Linux (session bus), the execution
// state on Windows, a power assertion on macOS. GUI thread only.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <optional>

namespace rozodid {

class SleepInhibitor : public QObject {
    Q_OBJECT
public:
    explicit SleepInhibitor(QObject* parent = nullptr);
    ~SleepInhibitor() override;

    // Acts only when the wish changes. On Linux the calls are asynchronous:
    // a busy or absent screen saver service never blocks the window.
    void set_held(bool hold);
    bool held() const { return wanted_; }
    // At close: gives the hold back and waits (briefly) for the service.
    void release_now();

private:
#if defined(_WIN32) || defined(__APPLE__)
    void apply(bool hold);
#else
    void inhibit();
    void uninhibit(bool wait);
    bool pending_ = false;                  // an Inhibit awaits its reply
    std::optional<std::uint32_t> cookie_;  // the service's token for our hold
    bool warned_ = false;
#endif
#ifdef __APPLE__
    std::uint32_t assertion_ = 0;
#endif
    bool wanted_ = false;
};

}  // namespace rozodid
