// What the whole-file job and the live subtitle session need from the window,
// as a small set of calls: the engine's subtitle calls, the status bar, the
// user's dialogs, the settings they touch, the playback position, and the
// hand-overs to speech captions. The window implements it; tests script it.
// GUI thread only, except playback_time_fn's function (any thread).
#pragma once

#include "base/translate_fn.h"
#include "translate/engine_choice.h"

#include <QString>
#include <functional>

namespace rozodid {

class Worker;

class TranslateHost {
public:
    enum class NoSubtitleChoice { speech, subtitle_file, cancel };

    virtual ~TranslateHost() = default;

    // ---- player
    virtual QString current_path() const = 0;
    // The replacing load (the growing live subtitle, a saved Korean subtitle).
    virtual bool load_subtitle(const QString& path) = 0;
    // The adding load (a file produced once).
    virtual void apply_subtitle_file(const QString& path) = 0;
    // The engine's own subtitle track off; a failure is ignored.
    virtual void subtitle_track_off() = 0;
    virtual void set_playback_time(long long ms) = 0;
    // A function that reads the playback position; callable on any thread for
    // as long as the window lives.
    virtual std::function<long long()> playback_time_fn() = 0;

    // ---- shared window state
    virtual QString last_sub_path() const = 0;
    virtual void set_last_sub_path(const QString& path) = 0;
    virtual QString last_dir() const = 0;
    // Checks or unchecks the live action; unchecking outside the session's
    // guard reaches the session's toggle, as the real action's signal does.
    virtual void set_live_action_checked(bool checked) = 0;

    // ---- messages and dialogs
    virtual void show_status(const QString& text, int ms = 0) = 0;
    virtual void show_progress(int done, int total) = 0;
    virtual void hide_progress() = 0;
    virtual void info_box(const QString& title, const QString& text) = 0;
    virtual void warning_box(const QString& title, const QString& text) = 0;
    // Empty when cancelled.
    virtual QString ask_open_file(const QString& title, const QString& dir, const QString& filter) = 0;
    // "음성 인식" / "자막 파일 선택" / "취소" (or the box closed).
    virtual NoSubtitleChoice ask_no_subtitle(const QString& title, const QString& text) = 0;

    // ---- settings and engines
    virtual void set_live_setting(bool on) = 0;  // `live_translate`, saved at once
    virtual QString ffmpeg_path() const = 0;
    virtual QString whisper_model() const = 0;
    virtual EngineChoice engine_choice() const = 0;
    virtual LiveTranslateFn live_translate_fn() = 0;

    // ---- workers: stop, and keep alive until the thread ends
    virtual void retire(Worker* worker) = 0;

    // ---- speech captions (do nothing until they exist)
    virtual bool speech_on() const = 0;
    virtual void end_speech() = 0;
    virtual void turn_off_speech() = 0;
    virtual bool whisper_model_ready(const QString& model) const = 0;
    // Whether speech captions started; `automatic` asks nothing.
    virtual bool start_speech(bool automatic) = 0;
};

}  // namespace rozodid
