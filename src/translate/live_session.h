// LiveSession: the live subtitle session of the window, with every field of
// it, its cache, the look-ahead translator and the extraction worker it starts.
//
// The user's wish (`live_pref`) outlives a video; the session itself (`live_on`)
// belongs to one video. Starting looks, in this order, for a saved Korean
// subtitle, the subtitle last used, a subtitle beside the video, the video's
// embedded subtitle (extracted in the background), and finally offers speech
// captions. The shown subtitle grows as the translator fills the cache: first
// at 10 lines, then after 30 more and 12 s, last when every line is done, and
// the finished Korean text is stored beside the video.
//
// Talks to the window only through TranslateHost. GUI thread only; the
// translator's thread shares only the entries (read-only) and the cache.
#pragma once

#include "base/worker.h"
#include "subtitles/subtitle_entry.h"
#include "translate/live_cache.h"
#include "translate/live_rules.h"
#include "translate/translate_host.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace rozodid {

class SubPrepWorker;
class Worker;

class LiveSession : public QObject, public WorkerOwner {
    Q_OBJECT
public:
    LiveSession(TranslateHost& host, bool live_pref, QObject* parent = nullptr);
    ~LiveSession() override;

    // Replaceable for tests: the monotonic clock in seconds, and the delayed
    // call that the re-arm uses.
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }
    void set_scheduler(std::function<void(int ms, std::function<void()>)> s) { schedule_ = std::move(s); }

    // The wish as the settings held it when the window was made.
    void set_live_pref(bool on) { live_pref_ = on; }

    // ---- operations
    void toggle_live_translate(bool checked);
    void _start_live_translate(const std::optional<QString>& sub = std::nullopt, bool silent = false);
    QString _ask_subtitle_file(const QString& video);
    void _start_subtitle_extraction(const QString& video, bool silent);
    void _load_korean_overlay(const QString& ko_path);
    void _stop_live_translate();
    void _suspend_live();
    void _rearm_live();
    // A new playlist item has started: suspend a session on the old video and,
    // when live subtitles are wanted, re-arm once 900 ms later.
    void new_item_started();
    void suspend_if_active();
    void schedule_rearm();

    // The tick's duty, and whether it applies now.
    bool wants_refresh() const { return live_on_ && live_source_is_ja_ && entries_ && !entries_->empty(); }
    void _refresh_live_subtitle();

    struct Written {
        std::optional<QString> path;  // nothing when not even the temporary file was written
        bool beside_video = false;    // the saved Korean subtitle
        bool kept_existing = false;   // a saved Korean subtitle stood there already
    };
    Written _write_live_srt(bool final = false);

    // ---- for shutdown: the workers this session holds
    QList<Worker*> workers() const override;

    // ---- state, read-only
    bool live_on() const { return live_on_; }
    bool live_pref() const { return live_pref_; }
    bool live_source_is_ja() const { return live_source_is_ja_; }
    bool full_loaded() const { return reload_.full_loaded; }
    bool rearm_scheduled() const { return rearm_scheduled_; }
    QString video_for_save() const { return live_video_for_save_; }
    int load_seq() const { return live_load_seq_; }
    const Subtitle& entries() const;
    std::map<int, std::string> cache_snapshot() const;
    LiveCachePtr cache() const { return cache_; }
    Worker* live_thread() const { return live_thread_; }
    SubPrepWorker* sub_prep_worker() const { return sub_prep_worker_; }
    bool subprep_silent() const { return subprep_silent_; }

private:
    void on_subprep_ready(SubPrepWorker* sender, const QString& path);
    void on_subprep_failed(SubPrepWorker* sender, const QString& message);
    bool from_current_worker(SubPrepWorker* sender) const;
    Written write_live_srt_from(const std::map<int, std::string>& cache, bool final);
    void retire_live_thread();
    void uncheck_unless(bool silent);

    TranslateHost& host_;
    std::function<double()> clock_;
    std::function<void(int, std::function<void()>)> schedule_;

    bool live_on_ = false;
    bool live_pref_ = false;
    std::shared_ptr<const Subtitle> entries_;
    LiveCachePtr cache_;
    Worker* live_thread_ = nullptr;
    bool live_source_is_ja_ = false;
    QString live_video_for_save_;
    LiveReloadState reload_;
    int live_load_seq_ = 0;
    bool live_busy_ = false;
    bool rearm_scheduled_ = false;
    SubPrepWorker* sub_prep_worker_ = nullptr;
    bool subprep_silent_ = true;
};

}  // namespace rozodid
