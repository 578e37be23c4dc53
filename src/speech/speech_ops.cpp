// The window's side of speech captions: thin shells over SpeechCaptions, and
// the window as its SpeechHost.
#include "app/rozodid.h"
#include "base/log.h"
#include "speech/model_store.h"
#include "speech/speech_captions.h"
#include "speech/speech_sources.h"

#include <QAction>
#include <QSignalBlocker>
#include <QStatusBar>
#include <cmath>
#include <stdexcept>

namespace rozodid {

namespace {

// A setting read as a whole number; absent gives `fallback`.
long long whole_number(const Config& config, const char* key, long long fallback) {
    // Null gives the fallback, a float is cut toward zero (24.7 gives 24), and a string must be a
    // number to its last character. Whatever else the setting holds, such as a boolean, throws,
    // and the caption drawing catches that.
    Json v = config.get(key);
    if (v.is_null()) return fallback;
    if (v.is_number_integer()) return v.get<long long>();
    // A hand-edited file may hold 1e300: converting that is undefined.
    if (v.is_number_float() && std::fabs(v.get<double>()) < 9.2e18) return static_cast<long long>(v.get<double>());
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        std::size_t used = 0;
        long long n = std::stoll(s, &used);  // throws when it does not read
        // For "24px" stoll returns 24 and used is 2, which differs from the length 4, so the value
        // is refused.
        if (used != s.size()) throw std::invalid_argument(std::string(key) + ": " + s);
        return n;
    }
    throw std::invalid_argument(std::string(key) + ": " + v.dump());
}

// Turns the requests of the captions into calls on the window, its player, dialogs or config. It
// keeps only a reference, so the window must outlive it.
class WindowSpeechHost : public SpeechHost {
public:
    explicit WindowSpeechHost(Rozodid& w) : w_(w) {}

    QString current_path() const override { return w_.playback.current_path; }
    void show_status(const QString& text, int ms) override { w_.statusBar()->showMessage(text, ms); }
    void info_box(const QString& title, const QString& text) override {
        w_.dialogs().message(&w_, UserDialogs::Icon::Information, title, text);
    }
    void warning_box(const QString& title, const QString& text) override {
        w_.dialogs().message(&w_, UserDialogs::Icon::Warning, title, text);
    }
    bool ask_yes_no(const QString& title, const QString& text) override {
        return w_.dialogs().question(&w_, title, text);
    }
    std::string whisper_model() const override {
        return w_.config.text(keys::WHISPER_MODEL, DEFAULT_WHISPER_MODEL);
    }
    std::string whisper_language() const override {
        return w_.config.text(keys::WHISPER_LANGUAGE, DEFAULT_WHISPER_LANGUAGE);
    }
    // The fallback 0 makes caption_size derive the size from the video height.
    long long sub_size() const override { return whole_number(w_.config, keys::SUB_SIZE, 0); }
    long long sub_color() const override { return whole_number(w_.config, keys::SUB_COLOR, DEFAULT_SUB_COLOR); }
    int video_height() const override { return w_.player.video_height(); }
    void set_marquee_int(MarqueeOption option, int value) override { w_.player.set_marquee_int(option, value); }
    void set_marquee_string(MarqueeOption option, const std::string& text) override {
        w_.player.set_marquee_string(option, text);
    }
    void subtitle_track_off() override {
        // A throw here would break off start_speech_subtitle halfway, after live_speech_ is set
        // but before a worker exists.
        try {
            w_.player.subtitle_calls().set_spu(-1);
        } catch (const std::exception&) {
            // no track to switch off
        }
    }
    // The setting is saved before the action is checked, and the check is made with signals
    // blocked, so the action's handler does not react to it.
    void take_over_live(const QString&) override {
        w_._set_live_pref(true);
        w_.config.set(keys::LIVE_TRANSLATE, true);
        w_._save_config();
        set_live_checked(true);
    }
    void stop_live_subtitles() override {
        // Signals are not blocked here, unlike in set_live_checked, so handlers connected to the
        // action run. If one of them already ended the speech run, the call below finds nothing
        // left to end.
        if (w_.live.action && w_.live.action->isChecked()) w_.live.action->setChecked(false);
        w_._end_speech();
    }
    void suspend_live() override {
        w_._suspend_live();
        w_._end_speech();
    }
    void live_off_by_user() override {
        w_._set_live_pref(false);
        w_.config.set(keys::LIVE_TRANSLATE, false);
        w_._save_config();
        set_live_checked(false);
    }
    std::function<long long()> playback_time_fn() override {
        // The worker calls the returned function from its own thread. It holds a copy of the clock
        // pointer instead of the window, so no window member is read there.
        PlaybackClockPtr clock = w_.playback_clock;
        return [clock] { return clock->time_ms.load(); };
    }
    std::function<double()> playback_rate_fn() override {
        PlaybackClockPtr clock = w_.playback_clock;
        return [clock] { return clock->rate.load(); };
    }
    LiveTranslateFn live_translate_fn() override { return w_._live_translate_fn(); }
    bool whisper_model_ready(const std::string& model) const override { return _whisper_model_ready(model); }
    SpeechBackends speech_backends() override { return default_speech_backends(); }
    void retire(Worker* worker) override { w_._retire_thread(worker); }

private:
    // The action changes without its handler acting on it.
    void set_live_checked(bool on) {
        if (!w_.live.action || w_.live.action->isChecked() == on) return;
        // The blocker lasts to the end of the function, so setChecked emits nothing.
        QSignalBlocker block(w_.live.action);
        w_.live.action->setChecked(on);
    }
    Rozodid& w_;
};

}  // namespace

// Built at first use. The host comes first because SpeechCaptions keeps a reference to it, and the
// owner is registered once, with that first creation.
SpeechCaptions& Rozodid::speech_captions() {
    if (!speech_) {
        speech_host_ = std::make_unique<WindowSpeechHost>(*this);
        speech_ = std::make_unique<SpeechCaptions>(*speech_host_);
        add_worker_owner(speech_.get());
    }
    return *speech_;
}

bool Rozodid::_speech_on() { return speech_captions().live_speech(); }
bool Rozodid::_speech_model_ready(const QString& model) const { return _whisper_model_ready(model.toStdString()); }

bool Rozodid::start_speech_subtitle(bool automatic) { return speech_captions().start_speech_subtitle(automatic); }
void Rozodid::_turn_off_speech() { speech_captions()._turn_off_speech(); }
void Rozodid::_end_speech() { speech_captions()._end_speech(); }
void Rozodid::_update_speech_caption() {
    // A tick may arrive while captions are off; the check keeps it from reading the clock and
    // drawing.
    if (speech_captions().live_speech()) speech_captions()._update_speech_caption();
}

}  // namespace rozodid
