/*
 * Runs live translation for the current video: it finds or extracts a subtitle, parses it, and
 * hands the entries with an empty cache to a translator on its own thread. The refresh then copies
 * that cache, writes an SRT file and loads it into the player. Extraction runs in the background,
 * and its ready signal enters the start method again with a path. A saved Korean subtitle takes a
 * shorter way, with a full cache and no new translator. Workers no longer needed go to the host
 * for retirement, and late signals from a replaced extraction are dropped.
 */
#include "translate/live_session.h"

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "subtitles/sub_prep_worker.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/subtitle_writer.h"
#include "translate/live_translator.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <chrono>

namespace rozodid {

namespace {

const QString TITLE = QStringLiteral("실시간 번역");

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

bool ends_with_ko_srt(const QString& path) { return path.endsWith(QStringLiteral(".ko.srt"), Qt::CaseInsensitive); }

QString file_name(const QString& path) { return QFileInfo(path).fileName(); }

// A static object, so that entries() can return a reference that stays valid when no session has
// loaded anything.
const Subtitle& empty_subtitle() {
    static const Subtitle none;
    return none;
}

}  // namespace

// The timer has this object as its context, so a delayed re-arm that is still pending is dropped
// when the session is destroyed.
LiveSession::LiveSession(TranslateHost& host, bool live_pref, QObject* parent)
    : QObject(parent), host_(host), clock_(steady_seconds),
      schedule_([this](int ms, std::function<void()> fn) { QTimer::singleShot(ms, this, std::move(fn)); }),
      live_pref_(live_pref) {}

LiveSession::~LiveSession() {
    // The window's shutdown has told and waited for these already; whatever is
    // left is stopped and waited for here, never destroyed while it runs.
    for (Worker* w : workers()) {
        if (w->stoppable()) w->stop();
        w->wait();
        delete w;
    }
}

const Subtitle& LiveSession::entries() const { return entries_ ? *entries_ : empty_subtitle(); }

std::map<int, std::string> LiveSession::cache_snapshot() const {
    return cache_ ? cache_->snapshot() : std::map<int, std::string>{};
}

QList<Worker*> LiveSession::workers() const {
    QList<Worker*> out;
    if (live_thread_) out.push_back(live_thread_);
    if (sub_prep_worker_) out.push_back(sub_prep_worker_);
    return out;
}

// The pointer is cleared before the handover, so workers() no longer lists a thread that the host
// now looks after.
void LiveSession::retire_live_thread() {
    Worker* old = live_thread_;
    live_thread_ = nullptr;
    if (old) host_.retire(old);
}

void LiveSession::uncheck_unless(bool silent) {
    if (!silent) host_.set_live_action_checked(false);
}

// ---- the action

void LiveSession::toggle_live_translate(bool checked) {
    // Starting and stopping can open dialogs and change the action's check mark. A toggle that
    // arrives in the meantime is ignored, so two starts can't interleave.
    if (live_busy_) return;
    live_busy_ = true;
    try {
        // Checking while a session is on does nothing. Unchecking stops even when live_on_ is
        // false, because an extraction may still be under way.
        if (checked && !live_on_)
            _start_live_translate();
        else if (!checked)
            _stop_live_translate();
    } catch (...) {
        // Without this reset an exception would leave the flag set, and later toggles would be
        // ignored.
        live_busy_ = false;
        throw;
    }
    live_busy_ = false;
}

// ---- starting a session

void LiveSession::_start_live_translate(const std::optional<QString>& given, bool silent) {
    // With a path given, the search is skipped and that file is used; without one, the first
    // source found decides. `silent` suppresses the boxes and leaves the action's check mark alone
    // for starts the user did not ask for directly.
    const QString video = host_.current_path();
    QString sub = given.value_or(QString());

    if (!given) {
        std::optional<std::string> saved;
        if (!video.isEmpty()) saved = find_saved_korean(video.toStdString());
        QString ko = saved ? QString::fromStdString(*saved) : QString();
        // The last used file counts as Korean by its name ending alone, when the search beside the
        // video found nothing.
        if (ko.isEmpty() && ends_with_ko_srt(host_.last_sub_path())) ko = host_.last_sub_path();
        if (!ko.isEmpty()) {
            _load_korean_overlay(ko);
            return;
        }
        sub = host_.last_sub_path();
        if (sub.isEmpty() && !video.isEmpty())
            if (auto sibling = find_sibling_subtitle(video.toStdString())) sub = QString::fromStdString(*sibling);
        // The start ends here for now; on_subprep_ready continues it with the extracted file. With
        // no video open there is nothing to extract, and a start that is not silent asks for a
        // file instead.
        if (sub.isEmpty() && !video.isEmpty()) {
            _start_subtitle_extraction(video, silent);
            return;
        }
        if (sub.isEmpty() && !silent) sub = _ask_subtitle_file(video);
    }

    if (sub.isEmpty() || !QFileInfo::exists(sub)) {
        uncheck_unless(silent);
        return;
    }
    // Starting again on the same file would throw away the lines translated so far, so a running
    // translator is left to go on. After a suspend live_on_ is false and the start goes through.
    if (live_on_ && sub == host_.last_sub_path() && live_thread_ && live_thread_->isRunning()) {
        log_info("이미 같은 자막 번역 중 — 중복 시작 무시: %s", sub);
        return;
    }

    Subtitle entries;
    try {
        // Parsing fills a local variable first, so a broken or empty file leaves the entries and
        // the cache of the earlier session untouched.
        entries = parse_subtitle(sub.toStdString());
    } catch (const std::exception& e) {
        if (!silent) {
            host_.warning_box(TITLE, QStringLiteral("자막 파싱 실패: ") + QString::fromUtf8(e.what()));
            host_.set_live_action_checked(false);
        }
        return;
    }
    if (entries.empty()) {
        if (!silent) {
            host_.info_box(TITLE, QStringLiteral("자막에서 텍스트를 찾지 못했습니다."));
            host_.set_live_action_checked(false);
        }
        return;
    }

    if (host_.speech_on()) host_.end_speech();

    host_.set_last_sub_path(sub);
    // The translator shares these entries and this cache. Both are replaced by new objects and
    // never refilled, because a retired translator may still be reading and writing the old ones.
    entries_ = std::make_shared<const Subtitle>(std::move(entries));
    cache_ = std::make_shared<LiveCache>();
    live_on_ = live_pref_ = live_source_is_ja_ = true;
    live_video_for_save_ = video;
    // loaded_at back at 0 lets the first reload come at 10 lines again, and full_loaded must be
    // false or a complete translation would not be shown.
    reload_ = LiveReloadState{};

    host_.set_live_setting(true);
    host_.subtitle_track_off();
    retire_live_thread();
    // Reset before the translator starts, so that it does not begin from a stale position.
    host_.set_playback_time(0);

    auto* translator = new LiveTranslator(entries_, cache_, host_.playback_time_fn(), host_.live_translate_fn());
    live_thread_ = translator;
    translator->start();

    const QString engine = QString::fromStdString(host_.engine_choice().label);
    const int count = static_cast<int>(entries_->size());
    log_info("실시간 번역 시작: %s (%d줄, %s)", sub, count, engine);
    host_.show_status(QStringLiteral("⚡ 실시간 번역 시작 (%1) · 자막 %2줄 · 번역되는 대로 표시됩니다").arg(engine).arg(count),
                      5000);
}

QString LiveSession::_ask_subtitle_file(const QString& video) {
    const QString dir = video.isEmpty() ? host_.last_dir() : QFileInfo(video).absolutePath();
    return host_.ask_open_file(QStringLiteral("실시간 번역할 일본어 자막 선택"), dir,
                               QString::fromStdString(subtitle_dialog_filter()));
}

// ---- extraction

void LiveSession::_start_subtitle_extraction(const QString& video, bool silent) {
    if (sub_prep_worker_) {
        // A running extraction of the same video is kept; its result will arrive anyway. One that
        // has finished or belongs to another video is replaced.
        if (sub_prep_worker_->isRunning() && sub_prep_worker_->video == video) return;
        SubPrepWorker* old = sub_prep_worker_;
        sub_prep_worker_ = nullptr;
        host_.retire(old);
    }
    // Kept for the failure handler, which runs later and needs to know whether it may ask the
    // user.
    subprep_silent_ = silent;
    host_.show_status(QStringLiteral("내장 자막 추출 중... (백그라운드)"));
    auto* worker = new SubPrepWorker(video, host_.ffmpeg_path());
    // The lambdas carry the worker along, so the handlers can tell a signal of the current worker
    // from a late one of its predecessor.
    connect(worker, &SubPrepWorker::ready, this, [this, worker](const QString& p) { on_subprep_ready(worker, p); });
    connect(worker, &SubPrepWorker::failed, this,
            [this, worker](const QString& m) { on_subprep_failed(worker, m); });
    sub_prep_worker_ = worker;
    worker->start();
}

bool LiveSession::from_current_worker(SubPrepWorker* sender) const {
    // The pointers are compared before the worker is dereferenced, so a retired worker, possibly
    // deleted by now, is never read. The video test drops a result that arrives after playback has
    // moved on to another file.
    return sender && sender == sub_prep_worker_ && sender->video == host_.current_path();
}

void LiveSession::on_subprep_ready(SubPrepWorker* sender, const QString& path) {
    if (!from_current_worker(sender)) return;
    // The path is given, so the search does not run again and can't lead back to another
    // extraction.
    _start_live_translate(path, true);
}

void LiveSession::on_subprep_failed(SubPrepWorker* sender, const QString& message) {
    if (!from_current_worker(sender)) return;
    host_.show_status(message, 5000);
    if (subprep_silent_) {
        // Without a question to the user, speech captions start only when the model is already
        // there.
        if (host_.whisper_model_ready(host_.whisper_model())) host_.start_speech(true);
        return;
    }
    // The box is modal but playback goes on: the playlist may move to another
    // video meanwhile, and an answer for this one must not start a session there.
    const QString video = host_.current_path();
    const auto choice = host_.ask_no_subtitle(
        TITLE, QStringLiteral("이 영상에는 번역할 자막이 없습니다.\n음성을 듣고 자막을 만들까요?"));
    if (host_.current_path() != video) {
        host_.set_live_action_checked(false);
        return;
    }
    // When speech can't be started, control falls through to the last line and the action is
    // unchecked.
    if (choice == TranslateHost::NoSubtitleChoice::speech && host_.start_speech(false)) return;
    if (choice == TranslateHost::NoSubtitleChoice::subtitle_file) {
        const QString file = _ask_subtitle_file(video);
        // The file dialog also leaves time for the playlist to move on, so the video is compared a
        // second time.
        if (!file.isEmpty() && host_.current_path() == video) {
            _start_live_translate(file, true);
            return;
        }
    }
    host_.set_live_action_checked(false);
}

// ---- a saved Korean subtitle

void LiveSession::_load_korean_overlay(const QString& ko_path) {
    Subtitle entries;
    try {
        entries = parse_subtitle(ko_path.toStdString());
    } catch (const std::exception&) {
        // A file that can't be parsed is treated like an empty one: the action is unchecked and no
        // session starts.
        entries.clear();
    }
    if (entries.empty()) {
        host_.set_live_action_checked(false);
        return;
    }
    if (host_.speech_on()) {
        host_.end_speech();
        retire_live_thread();
    }
    // Every line is entered as its own translation, so the cache is complete at once and nothing
    // has to be requested.
    std::map<int, std::string> complete;
    for (std::size_t i = 0; i < entries.size(); ++i) complete.emplace(static_cast<int>(i), entries[i].text);

    host_.set_last_sub_path(ko_path);
    entries_ = std::make_shared<const Subtitle>(std::move(entries));
    cache_ = std::make_shared<LiveCache>(std::move(complete));
    live_on_ = live_pref_ = true;
    // With this false, wants_refresh() is false, and the ticks don't write the loaded file out
    // again.
    live_source_is_ja_ = false;
    live_video_for_save_ = host_.current_path();
    reload_.full_loaded = true;

    host_.set_live_setting(true);
    host_.load_subtitle(ko_path);
    host_.show_status(QStringLiteral("저장된 한국어 자막 표시: ") + file_name(ko_path), 4000);
}

// ---- stopping, suspending, re-arming

void LiveSession::_stop_live_translate() {
    if (host_.speech_on()) host_.end_speech();
    // Stopping also ends the user's wish and saves that in the settings, so the next video does
    // not start live subtitles. _suspend_live leaves live_pref_ alone for the re-arm.
    live_on_ = live_pref_ = false;
    host_.set_live_setting(false);
    retire_live_thread();
    if (sub_prep_worker_) {
        SubPrepWorker* old = sub_prep_worker_;
        sub_prep_worker_ = nullptr;
        host_.retire(old);
    }
    host_.subtitle_track_off();
    host_.show_status(QStringLiteral("실시간 번역 끔"), 2000);
}

void LiveSession::_suspend_live() {
    if (host_.speech_on()) host_.end_speech();
    live_on_ = false;
    retire_live_thread();
    if (sub_prep_worker_ && sub_prep_worker_->isRunning()) {
        SubPrepWorker* old = sub_prep_worker_;
        sub_prep_worker_ = nullptr;
        host_.retire(old);
    }
}

void LiveSession::suspend_if_active() {
    if (live_on_ || live_thread_) _suspend_live();
}

void LiveSession::schedule_rearm() {
    // Several calls within the delay share one start: requests at 0 and 500 ms lead to a single
    // re-arm at 900 ms.
    if (!live_pref_ || rearm_scheduled_) return;
    rearm_scheduled_ = true;
    schedule_(900, [this] { _rearm_live(); });
}

void LiveSession::new_item_started() {
    // The old session is suspended first; otherwise its lines could be loaded over the new video
    // during the delay.
    suspend_if_active();
    schedule_rearm();
}

void LiveSession::_rearm_live() {
    // Cleared before the tests below, so that a re-arm which finds nothing to do does not block
    // later ones.
    rearm_scheduled_ = false;
    // The wish, the video and speech captions may all have changed during the delay, so they are
    // tested when the call fires.
    if (!live_pref_ || host_.current_path().isEmpty() || host_.speech_on()) return;
    _start_live_translate(std::nullopt, true);
}

// ---- the shown subtitle

LiveSession::Written LiveSession::_write_live_srt(bool final) { return write_live_srt_from(cache_snapshot(), final); }

LiveSession::Written LiveSession::write_live_srt_from(const std::map<int, std::string>& cache, bool final) {
    // Works on a copy of the source entries and swaps just the texts, so timing and order stay as
    // they were and untranslated lines show their source.
    Subtitle shown = entries();
    const std::vector<std::string> texts = live_shown_texts(shown, cache);
    for (std::size_t i = 0; i < shown.size(); ++i) shown[i].text = texts[i];
    const QByteArray srt = QByteArray::fromStdString(entries_to_srt(shown));

    Written out;
    if (final && !live_video_for_save_.isEmpty()) {
        const QString target = QString::fromStdString(saved_korean_path(live_video_for_save_.toStdString()));
        try {
            // A Korean subtitle already there (the whole-file job's, another
            // session's) is the user's; it stays as it is.
            if (write_file_new(target, srt, true)) {
                out.path = target;
                out.beside_video = true;
                return out;
            }
            out.kept_existing = true;
            log_info("ko.srt 이미 있음 — 덮어쓰지 않음: %s", target);
        } catch (const std::exception& e) {
            log_exception(e, "ko.srt 저장 실패");
        }
    }
    try {
        // Each attempt takes the next number, even when the write fails, so a reload gives the
        // player a new path and does not rewrite the file it has open.
        const QString path = QDir(QString::fromStdString(private_temp_dir()))
                                 .filePath(QStringLiteral("rozodid_live_%1.srt").arg(++live_load_seq_));
        write_file_whole(path, srt, true);
        out.path = path;
    } catch (const std::exception& e) {
        log_exception(e, "임시 자막 저장 실패");
    }
    return out;
}

void LiveSession::_refresh_live_subtitle() {
    if (!entries_ || !cache_) return;
    // One copy under the cache's mutex: counting, the Korean test and the
    // written text all come from it while the translator keeps inserting.
    const std::map<int, std::string> snapshot = cache_->snapshot();
    const int n = static_cast<int>(entries_->size());
    int c = 0;
    // Indices outside the subtitle are not counted; they would make c reach n while real lines are
    // still missing.
    for (const auto& [i, _] : snapshot)
        if (i >= 0 && i < n) ++c;
    const double now = clock_();
    const LiveReload decision = live_reload_decision(n, c, reload_, now);
    if (decision == LiveReload::none) return;
    // Recorded before the write and kept when it fails. A failed partial load therefore waits for
    // 30 more lines and the gap, while a failed complete one waits for the gap alone.
    reload_.loaded_at = c;
    reload_.last_reload = now;

    const bool complete = decision == LiveReload::complete;
    const bool korean = mostly_hangul(live_shown_texts(*entries_, snapshot));
    // Only a complete and mostly Korean text may go beside the video, since a later start would
    // find it there and show it without translating. Other results go to a temporary file.
    const Written w = write_live_srt_from(snapshot, complete && korean);
    reload_.last_write_failed = !w.path;
    if (w.path) host_.load_subtitle(*w.path);
    if (!complete) return;
    if (!w.path) return;  // nothing shown: try again after the reload gap

    // Set only after the full text has gone to the player. From here on the reload decision is
    // none, also when the text was not Korean, so this session does not try again by itself.
    reload_.full_loaded = true;
    if (!korean) {
        log_warning("실시간 번역 전멸 — 네트워크/키 확인 필요. 로그: %s", log_path());
        host_.show_status(QStringLiteral("⚠ 번역 실패(네트워크/키 확인) — 원문 자막 표시 중"), 8000);
    } else if (w.beside_video) {
        host_.show_status(QStringLiteral("번역 완료 · 한국어 자막 적용됨 (다음엔 자동 표시)"), 5000);
    } else if (w.kept_existing) {
        host_.show_status(QStringLiteral("번역 완료 · 한국어 자막 적용됨 (이미 있는 %1은 그대로 둠)")
                              .arg(file_name(QString::fromStdString(
                                  saved_korean_path(live_video_for_save_.toStdString())))),
                          5000);
    } else {
        host_.show_status(QStringLiteral("번역 완료 · 임시 자막으로 표시 중 (영상 폴더에 저장하지 못해 다음엔 다시 번역)"),
                          8000);
    }
}

}  // namespace rozodid
