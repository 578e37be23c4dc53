// What speech captions need from the window, as a small set of calls: the
// playing file, the dialogs and the status bar, the settings they read, the
// marquee of the player, the live subtitles they take over, the translate
// function and worker retirement. The window implements it; tests script it.
// GUI thread only.
#pragma once

#include "base/translate_fn.h"
#include "speech/speech_backends.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>

namespace rozodid {

class Worker;

// Option numbers of the engine's text overlay (the marquee).
enum MarqueeOption : unsigned {
    marquee_Enable = 0, marquee_Text = 1, marquee_Color = 2, marquee_Position = 4, marquee_Size = 6, marquee_Y = 9
};

class SpeechHost {
public:
    virtual ~SpeechHost() = default;

    virtual QString current_path() const = 0;

    // ---- messages and dialogs
    virtual void show_status(const QString& text, int ms) = 0;
    virtual void info_box(const QString& title, const QString& text) = 0;
    virtual void warning_box(const QString& title, const QString& text) = 0;
    virtual bool ask_yes_no(const QString& title, const QString& text) = 0;

    // ---- settings (`sub_size`, `sub_color` throw when not whole numbers)
    virtual std::string whisper_model() const = 0;
    virtual std::string whisper_language() const = 0;
    virtual long long sub_size() const = 0;
    virtual long long sub_color() const = 0;

    // ---- the player
    virtual int video_height() const = 0;
    virtual void set_marquee_int(MarqueeOption option, int value) = 0;
    virtual void set_marquee_string(MarqueeOption option, const std::string& text) = 0;
    virtual void subtitle_track_off() = 0;  // a failure is ignored

    // ---- live subtitles
    // Retires the live translator and the extraction worker, empties the live
    // subtitle, marks live subtitles on and wanted for `video`, stores
    // `live_translate` on and checks the live action without starting anything.
    virtual void take_over_live(const QString& video) = 0;
    // Live subtitles off at the user's choice (the live action unchecked).
    virtual void stop_live_subtitles() = 0;
    // Live subtitles paused for this video, still wanted for the next.
    virtual void suspend_live() = 0;
    // The user turned subtitles off: `live_translate` off and saved, the live
    // action unchecked without its handler acting.
    virtual void live_off_by_user() = 0;

    // ---- what the worker is given
    virtual std::function<long long()> playback_time_fn() = 0;
    virtual std::function<double()> playback_rate_fn() = 0;
    virtual LiveTranslateFn live_translate_fn() = 0;
    virtual bool whisper_model_ready(const std::string& model) const = 0;
    virtual SpeechBackends speech_backends() = 0;

    // Stop, and keep alive until the thread ends.
    virtual void retire(Worker* worker) = 0;
};

}  // namespace rozodid
