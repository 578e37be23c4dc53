// The window's side of live subtitles and of the whole-file job: thin shells
// over LiveSession and TranslateJob, and the window seen as a TranslateHost.
#include "app/rozodid.h"

#include "base/log.h"
#include "base/worker.h"
#include "subtitles/subtitle_loading.h"
#include "translate/live_session.h"
#include "translate/translate_host.h"
#include "translate/translate_job.h"

#include <QAction>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>

namespace rozodid {

namespace {

// Gives the live session and the whole-file job their view of the window; most calls go straight
// on to its player, playlist, settings, dialogs or speech methods. It holds the window by
// reference, so it must be gone before the window is; _end_translate_objects deletes it.
class WindowHost : public TranslateHost {
public:
    explicit WindowHost(Rozodid& w) : w_(w) {}

    QString current_path() const override { return w_.playback.current_path; }
    bool load_subtitle(const QString& path) override { return w_._load_vlc_subtitle(path); }
    void apply_subtitle_file(const QString& path) override { w_._apply_subtitle_file(path); }
    void subtitle_track_off() override {
        try {
            // Track -1 selects no subtitle track at all.
            w_.player.subtitle_calls().set_spu(-1);
        } catch (const std::exception&) {
            // the engine keeps its track; nothing else depends on it
        }
    }
    void set_playback_time(long long ms) override { w_.playback_clock->time_ms = ms; }
    std::function<long long()> playback_time_fn() override {
        // The returned function holds the clock pointer and not the window, so the translator's
        // thread can read the position without touching a window object.
        PlaybackClockPtr clock = w_.playback_clock;
        return [clock] { return clock->time_ms.load(); };
    }
    QString last_sub_path() const override { return w_.subtitles.last_sub_path; }
    void set_last_sub_path(const QString& path) override { w_.subtitles.last_sub_path = path; }
    QString last_dir() const override { return w_.playlist.last_dir; }
    void set_live_action_checked(bool checked) override {
        if (w_.live.action) w_.live.action->setChecked(checked);
    }
    void show_status(const QString& text, int ms) override { w_.statusBar()->showMessage(text, ms); }
    void show_progress(int done, int total) override {
        QProgressBar* bar = progress_bar();
        // A total of zero or less gives the range 0 to 0, which Qt draws as a busy bar; with a
        // total of 40, a value of 10 fills a quarter.
        bar->setRange(0, total > 0 ? total : 0);
        bar->setValue(done);
        bar->show();
    }
    void hide_progress() override {
        // Hiding before any progress was shown must not create the bar, so this tests the pointer
        // instead of calling progress_bar().
        if (bar_) bar_->hide();
    }
    void info_box(const QString& title, const QString& text) override {
        w_.dialogs().message(&w_, UserDialogs::Icon::Information, title, text);
    }
    void warning_box(const QString& title, const QString& text) override {
        w_.dialogs().message(&w_, UserDialogs::Icon::Warning, title, text);
    }
    QString ask_open_file(const QString& title, const QString& dir, const QString& filter) override {
        return w_.dialogs().open_file(&w_, title, dir, filter);
    }
    NoSubtitleChoice ask_no_subtitle(const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, &w_);
        QPushButton* speech = box.addButton(QStringLiteral("음성 인식"), QMessageBox::AcceptRole);
        QPushButton* file = box.addButton(QStringLiteral("자막 파일 선택"), QMessageBox::ActionRole);
        box.addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
        // This blocks until the user answers, while other events go on being handled, so callers
        // must check afterwards that the video is still the same. Escape or the close button
        // leaves neither of the first two buttons clicked and therefore counts as cancel.
        w_.dialogs().exec(&box);
        if (box.clickedButton() == speech) return NoSubtitleChoice::speech;
        if (box.clickedButton() == file) return NoSubtitleChoice::subtitle_file;
        return NoSubtitleChoice::cancel;
    }
    void set_live_setting(bool on) override {
        w_.config.set(keys::LIVE_TRANSLATE, on);
        w_._save_config();
    }
    QString ffmpeg_path() const override { return QString::fromStdString(w_.config.text(keys::FFMPEG_PATH)); }
    QString whisper_model() const override {
        return QString::fromStdString(w_.config.text(keys::WHISPER_MODEL, DEFAULT_WHISPER_MODEL));
    }
    EngineChoice engine_choice() const override { return translate_engine_choice(w_.config); }
    LiveTranslateFn live_translate_fn() override { return w_._live_translate_fn(); }
    void retire(Worker* worker) override { w_._retire_thread(worker); }
    bool speech_on() const override { return w_._speech_on(); }
    void end_speech() override { w_._end_speech(); }
    void turn_off_speech() override { w_._turn_off_speech(); }
    bool whisper_model_ready(const QString& model) const override { return w_._speech_model_ready(model); }
    bool start_speech(bool automatic) override { return w_.start_speech_subtitle(automatic); }

private:
    QProgressBar* progress_bar() {
        // The bar is made at the first progress report and then reused. Qt's parent ownership
        // destroys it with the window's widgets, so this class has no destructor for it.
        if (!bar_) {
            bar_ = new QProgressBar(&w_);
            bar_->setMaximumWidth(200);
            bar_->setTextVisible(true);
            w_.statusBar()->addPermanentWidget(bar_);
        }
        return bar_;
    }

    Rozodid& w_;
    QProgressBar* bar_ = nullptr;
};

}  // namespace

// Builds the three objects at first use; translate_host_ tells whether that has happened. The host
// comes first because the session and the job both take a reference to it. Both are then
// registered as worker owners, so that their workers can be found through the window's list.
void Rozodid::_make_translate_objects() {
    if (translate_host_) return;
    translate_host_ = new WindowHost(*this);
    live_session_ = new LiveSession(*translate_host_, config.flag(keys::LIVE_TRANSLATE));
    translate_job_ = new TranslateJob(*translate_host_, _translate_engines(), _mymemory_email());
    add_worker_owner(live_session_);
    add_worker_owner(translate_job_);
}

// The order matters: the owners leave the list before they are deleted, so nobody walks it to a
// dead object, and the host goes last because the session and the job still refer to it. Clearing
// the pointers makes a second call harmless and lets a later use build a fresh set.
void Rozodid::_end_translate_objects() {
    std::erase_if(workers.owners, [this](const WorkerOwner* o) { return o == live_session_ || o == translate_job_; });
    delete live_session_;  // each waits for the workers it still holds
    delete translate_job_;
    delete translate_host_;
    live_session_ = nullptr;
    translate_job_ = nullptr;
    translate_host_ = nullptr;
}

// The reference is good until _end_translate_objects runs; keep it no longer than one operation.
LiveSession& Rozodid::live_session() {
    _make_translate_objects();
    return *live_session_;
}

TranslateJob& Rozodid::translate_job() {
    _make_translate_objects();
    return *translate_job_;
}

void Rozodid::toggle_live_translate(bool checked) { live_session().toggle_live_translate(checked); }
void Rozodid::_suspend_live() { live_session().suspend_if_active(); }
void Rozodid::_set_live_pref(bool on) { live_session().set_live_pref(on); }
void Rozodid::_schedule_rearm() { live_session().schedule_rearm(); }
void Rozodid::_rearm_live() { live_session()._rearm_live(); }

void Rozodid::_refresh_live_subtitle() {
    LiveSession& s = live_session();
    // The refresh itself checks just that entries and a cache exist. Without this test a suspended
    // session could put the previous video's subtitle back on the player.
    if (s.wants_refresh()) s._refresh_live_subtitle();
}

}  // namespace rozodid
