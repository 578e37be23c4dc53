// A TranslateHost that records what the session and the job do to the window
// and answers their questions from scripts. The live action is modelled like
// a checkable QAction: a change of state reaches the session's toggle.
#pragma once

#include "base/worker.h"
#include "translate/live_session.h"
#include "translate/translate_host.h"

#include <QStringList>
#include <atomic>
#include <deque>
#include <functional>
#include <gtest/gtest.h>

namespace rozodid::test {

// A test sets the scripted fields, runs the session or job against the host, and then reads the
// records. The host takes over retired workers and deletes them in drain().
class FakeHost : public TranslateHost {
public:
    // ---- scripted state
    QString current;
    QString last_sub;
    QString dir = "/tmp";
    bool action_checked = false;
    bool speech_is_on = false;
    bool model_on_disk = false;
    bool speech_starts = false;
    EngineChoice choice{Engine::free_engines, std::nullopt, "gemini-2.5-flash", "무료 엔진"};
    LiveTranslateFn translate;
    std::deque<QString> open_file_answers;
    // Runs while the three-button question is open; returns the answer.
    std::deque<std::function<NoSubtitleChoice()>> no_subtitle_answers;
    // Atomic so the function from playback_time_fn can be read on another thread while a test
    // moves the time.
    std::atomic<long long> time_ms{0};
    // Not owned. While it is null, a change of the action is kept in action_checked and goes no
    // further.
    LiveSession* session = nullptr;  // receives the action's toggles

    // ---- records
    QStringList loaded;           // replacing loads
    QStringList applied;          // adding loads
    QStringList statuses;
    QStringList boxes;            // "info|title|text", "warning|title|text"
    QStringList asked;            // titles of file dialogs and questions
    QList<bool> speech_starts_asked;  // the `automatic` of each start
    int track_off = 0;
    int speech_ended = 0;
    int speech_turned_off = 0;
    // Stays unset until the setting is written, so a test can tell "not touched" from "turned
    // off".
    std::optional<bool> live_setting;
    std::vector<std::pair<int, int>> progress;
    int progress_hidden = 0;
    std::vector<Worker*> retired;

    ~FakeHost() override { drain(); }
    // Stops what can be stopped and waits for each worker to end before deleting it; one that
    // cannot be stopped runs to its end. The list is cleared, so a test may drain early and the
    // destructor finds nothing to delete twice.
    void drain() {
        for (Worker* w : retired) {
            if (w->stoppable()) w->stop();
            w->wait();
            delete w;
        }
        retired.clear();
    }

    QString current_path() const override { return current; }
    bool load_subtitle(const QString& path) override {
        loaded << path;
        return true;
    }
    void apply_subtitle_file(const QString& path) override { applied << path; }
    void subtitle_track_off() override { ++track_off; }
    void set_playback_time(long long ms) override { time_ms = ms; }
    std::function<long long()> playback_time_fn() override {
        // Reads the time anew at each call. It captures the host, so the function must not be used
        // after the host is gone.
        return [this] { return time_ms.load(); };
    }
    QString last_sub_path() const override { return last_sub; }
    void set_last_sub_path(const QString& p) override { last_sub = p; }
    QString last_dir() const override { return dir; }
    void set_live_action_checked(bool checked) override {
        // An unchanged state is not reported, as with QAction, and this ends the recursion. If the
        // session answers toggle(true) by unchecking the action, toggle(false) follows, and
        // another uncheck from there returns here.
        if (checked == action_checked) return;
        // Stored before the session is told, since the session may call back into this method
        // during its toggle.
        action_checked = checked;
        if (session) session->toggle_live_translate(checked);
    }
    void show_status(const QString& text, int) override { statuses << text; }
    void show_progress(int done, int total) override { progress.emplace_back(done, total); }
    void hide_progress() override { ++progress_hidden; }
    void info_box(const QString& title, const QString& text) override { boxes << "info|" + title + "|" + text; }
    void warning_box(const QString& title, const QString& text) override {
        boxes << "warning|" + title + "|" + text;
    }
    QString ask_open_file(const QString& title, const QString&, const QString&) override {
        asked << title;
        // With no answer queued, the dialog behaves as if cancelled and returns an empty path.
        if (open_file_answers.empty()) return {};
        QString a = open_file_answers.front();
        open_file_answers.pop_front();
        return a;
    }
    NoSubtitleChoice ask_no_subtitle(const QString& title, const QString&) override {
        asked << title;
        // Unlike the file dialog, this question must have been scripted: an unexpected one fails
        // the test and is answered with cancel.
        if (no_subtitle_answers.empty()) {
            ADD_FAILURE() << "unexpected question";
            return NoSubtitleChoice::cancel;
        }
        // Taken off the queue before it runs, so the answer may itself queue further answers or
        // change the host.
        auto a = no_subtitle_answers.front();
        no_subtitle_answers.pop_front();
        return a();
    }
    void set_live_setting(bool on) override { live_setting = on; }
    QString ffmpeg_path() const override { return {}; }
    QString whisper_model() const override { return "small"; }
    EngineChoice engine_choice() const override { return choice; }
    LiveTranslateFn live_translate_fn() override { return translate; }
    void retire(Worker* w) override {
        // Only asks the worker to stop and does not wait, so the caller is not held up; drain()
        // does the waiting.
        if (w->stoppable()) w->stop();
        retired.push_back(w);
    }
    bool speech_on() const override { return speech_is_on; }
    void end_speech() override {
        ++speech_ended;
        speech_is_on = false;
    }
    // Counts the call and leaves speech_is_on alone, while end_speech also clears it.
    void turn_off_speech() override { ++speech_turned_off; }
    bool whisper_model_ready(const QString&) const override { return model_on_disk; }
    bool start_speech(bool automatic) override {
        speech_starts_asked << automatic;
        // Reports the scripted result without turning speech on; a test that needs it on sets
        // speech_is_on itself.
        return speech_starts;
    }
};

}  // namespace rozodid::test
