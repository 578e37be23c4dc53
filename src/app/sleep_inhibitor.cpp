/*
 * Turns one yes-or-no wish into a system-wide hold on sleep and gives it back. set_held() and
 * release_now() record the wish in wanted_ and pass on only its changes. On Windows and macOS
 * apply() acts at once. Elsewhere inhibit() sends a D-Bus call whose reply brings the cookie that
 * uninhibit() must hand back, so a wish that changes in between is settled when the reply arrives.
 */
#include "app/sleep_inhibitor.h"

#include "base/log.h"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <CoreFoundation/CoreFoundation.h>
#include <IOKit/pwr_mgt/IOPMLib.h>
#else
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#endif

namespace rozodid {

SleepInhibitor::SleepInhibitor(QObject* parent) : QObject(parent) {}

SleepInhibitor::~SleepInhibitor() {
    try {
        release_now();
    } catch (...) {
        // Leaving must not fail; the service drops a vanished client's holds.
    }
}

void SleepInhibitor::set_held(bool hold) {
    if (hold == wanted_) return;
    wanted_ = hold;
#if defined(_WIN32) || defined(__APPLE__)
    apply(hold);
#else
    if (hold)
        inhibit();
    else
        uninhibit(false);
#endif
}

// Clears the wish first, so the destructor's call after an earlier release_now() returns at the
// first test.
void SleepInhibitor::release_now() {
    if (!wanted_) return;
    wanted_ = false;
#if defined(_WIN32) || defined(__APPLE__)
    apply(false);
#else
    uninhibit(true);
#endif
}

#if defined(_WIN32)
void SleepInhibitor::apply(bool hold) {
    // ES_CONTINUOUS makes the state last until the next such call from the same thread; passed
    // alone it drops the two requirements.
    SetThreadExecutionState(hold ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS);
}
#elif defined(__APPLE__)
void SleepInhibitor::apply(bool hold) {
    // Zero stands for no assertion; a failed create leaves it so, and the later release is
    // skipped.
    if (hold && assertion_ == 0) {
        IOPMAssertionID id = 0;
        if (IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep, kIOPMAssertionLevelOn,
                                        CFSTR("Rozodid: 동영상 재생 중"), &id) == kIOReturnSuccess)
            assertion_ = id;
    } else if (!hold && assertion_ != 0) {
        IOPMAssertionRelease(assertion_);
        assertion_ = 0;
    }
}
#else
namespace {
const QString SERVICE = QStringLiteral("org.freedesktop.ScreenSaver");
const QString PATH = QStringLiteral("/org/freedesktop/ScreenSaver");

QDBusMessage screensaver_call(const QString& method) {
    return QDBusMessage::createMethodCall(SERVICE, PATH, SERVICE, method);
}
}  // namespace

void SleepInhibitor::inhibit() {
    if (pending_ || cookie_) return;  // the reply decides, or the hold stands
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        if (!warned_) log_warning("화면 보호기 억제 불가: 세션 버스 없음");
        warned_ = true;
        return;
    }
    QDBusMessage call = screensaver_call(QStringLiteral("Inhibit"));
    call << QStringLiteral("Rozodid") << QStringLiteral("동영상 재생 중");
    pending_ = true;
    // As a child of this object the watcher dies with it, so the lambda cannot run on a destroyed
    // inhibitor.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        pending_ = false;
        const QDBusPendingReply<std::uint32_t> reply = *w;
        if (reply.isError()) {
            if (!warned_) log_warning("화면 보호기 억제 실패: %s", reply.error().message().toUtf8().constData());
            warned_ = true;
            return;
        }
        cookie_ = reply.value();
        // Paused or stopped while the reply was on its way.
        if (!wanted_) uninhibit(false);
    });
}

void SleepInhibitor::uninhibit(bool wait) {
    if (!cookie_) return;  // a pending Inhibit is given back when its reply comes
    QDBusMessage call = screensaver_call(QStringLiteral("UnInhibit"));
    call << *cookie_;
    cookie_.reset();
    QDBusConnection bus = QDBusConnection::sessionBus();
    // A blocking call, capped at 1000 ms, gets the message out at close, when the event loop may
    // not run again.
    if (wait)
        bus.call(call, QDBus::Block, 1000);
    else
        bus.asyncCall(call);
}
#endif

}  // namespace rozodid
