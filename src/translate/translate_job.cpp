/*
 * Carries a subtitle file through parsing, an optional engine probe, translation, a check that
 * something changed, and saving. The same job function serves direct callers and the worker
 * thread, which passes its progress and outcome on as signals. On the GUI thread, TranslateJob
 * settles the paths and engine before the worker starts, then handles those signals through the
 * host. One worker pointer is kept, and it stays set after the job ends until the next job
 * replaces it.
 */
#include "translate/translate_job.h"

#include "base/log.h"
#include "base/paths.h"
#include "base/text_util.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_search.h"
#include "subtitles/subtitle_writer.h"
#include "translate/claude.h"
#include "translate/dispatch.h"
#include "translate/gemini.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace rozodid {

TranslateEngines dispatcher_engines() {
    TranslateEngines e;
    e.translate = [](const std::vector<std::string>& texts, const std::string& source, const std::string& target,
                     const ProgressCallback& progress, const std::optional<std::string>& email, Engine engine,
                     const std::optional<std::string>& key, const std::string& model, const CancelTest& cancel) {
        return translate_texts(texts, source, target, progress, email, engine, key, model, cancel);
    };
    e.probe = [](Engine engine, const std::string& key, const std::string& model) {
        if (engine == Engine::gemini) return _probe_gemini(key, model);
        if (engine == Engine::claude) return _probe_claude(key, model);
        // An engine without a probe of its own reports failure. The job does not ask for a probe
        // of the free engines.
        return false;
    };
    return e;
}

// Only positions present in both lists are compared, and lines without a result are skipped.
// Sources "A", "B", "C" with results " A ", none, "D" give 1, because trimming makes the first
// pair equal.
int changed_line_count(const std::vector<std::string>& sources, const TranslationResult& results) {
    int changed = 0;
    for (std::size_t i = 0; i < sources.size() && i < results.size(); ++i) {
        if (!results[i]) continue;
        const std::string r = trim(*results[i]);
        if (!r.empty() && r != trim(sources[i])) ++changed;
    }
    return changed;
}

// Work starts from a full copy, so a result list that is too short leaves the remaining entries
// with their source text.
Subtitle merge_translation(const Subtitle& entries, const TranslationResult& results) {
    Subtitle out = entries;
    for (std::size_t i = 0; i < out.size() && i < results.size(); ++i)
        if (results[i] && !results[i]->empty()) out[i].text = *results[i];
    return out;
}

std::string translate_output_path(const std::string& sub_path) {
    const std::string name = name_stem(path_name(sub_path)) + ".ko.srt";
    const std::string folder = path_folder(sub_path);
    // Without a folder the bare name is returned, which is relative to the current directory. A
    // folder that already ends in a slash, such as the root, gets no second one.
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool output_writable(const std::string& path) {
    // The file is written beside itself and renamed into place, so what counts
    // is whether its folder takes a new file; the probe removes itself.
    const QString folder = QFileInfo(QString::fromStdString(path)).absolutePath();
    // Opening creates the probe, so a missing folder fails just as a read-only one does. The X's
    // are replaced by a unique ending, which avoids clashing with an existing file.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".rozodid_write_test_XXXXXX")));
    return probe.open();
}

// The fallback keeps the file name and changes only the folder; the returned path is not probed
// again.
std::string choose_output_path(const std::string& path) {
    if (output_writable(path)) return path;
    return QDir(QString::fromStdString(private_temp_dir()))
        .filePath(QString::fromStdString(path_name(path)))
        .toStdString();
}

// Standard exceptions from parsing, probing, translating or saving become a result with ok false
// and a message, so callers need only look at the result. `note` may be empty, but
// `engines.translate` must be set.
TranslateJobResult run_translate_job(const TranslateJobSpec& job, const TranslateEngines& engines,
                                     const ProgressCallback& progress,
                                     const std::function<void(const std::string&)>& note) {
    try {
        const Subtitle entries = parse_subtitle(job.sub_path);
        if (entries.empty()) return {false, "자막에서 텍스트를 찾지 못했습니다."};
        std::vector<std::string> texts;
        texts.reserve(entries.size());
        for (const SubtitleEntry& e : entries) texts.push_back(e.text);

        Engine engine = job.engine;
        // Without a key there is no probe and no switch: the chosen engine is handed to translate
        // unchanged.
        if (engine != Engine::free_engines && job.api_key && !job.api_key->empty()) {
            const std::string label = engine_label(engine);
            // A missing probe function counts as a failed probe and also leads to the free
            // engines.
            if (engines.probe && engines.probe(engine, *job.api_key, job.model)) {
                if (note) note(label + "로 번역 중 (고품질)");
            } else {
                engine = Engine::free_engines;
                log_warning("%s 프로브 실패 — 무료 번역으로 전환 (로그 확인)", label);
                if (note) note(label + " 연결 실패(키/네트워크) → 무료 번역으로 진행");
            }
        }

        // The empty cancel test fits a worker that reports itself as not stoppable.
        const TranslationResult results =
            engines.translate(texts, job.source, job.target, progress, job.email, engine, job.api_key, job.model, {});
        // This must come before saving. Merging keeps the source text wherever a result is
        // missing, so a complete failure would otherwise be stored as a Korean subtitle full of
        // Japanese. One changed line is enough to pass.
        if (changed_line_count(texts, results) == 0)
            return {false, "번역 백엔드에 연결하지 못해 자막이 번역되지 않았습니다.\n네트워크/방화벽 또는 API 키를 "
                           "확인하세요.\n로그: " + log_path()};

        save_srt_file(job.out_path, merge_translation(entries, results));
        return {true, job.out_path};
    } catch (const std::exception& e) {
        return {false, std::string("번역 중 오류: ") + e.what()};
    }
}

// ---- worker

TranslateWorker::TranslateWorker(TranslateJobSpec s, TranslateEngines engines, QObject* parent)
    : Worker(parent), job(std::move(s)), engines_(std::move(engines)) {}

// The signals are emitted from the worker's thread, while the connected TranslateJob lives on the
// GUI thread, so Qt queues them and the host is called only there.
void TranslateWorker::run() {
    const TranslateJobResult r = run_translate_job(
        job, engines_, [this](int done, int total) { Q_EMIT progress(done, total); },
        [this](const std::string& text) { Q_EMIT note(QString::fromStdString(text)); });
    if (r.ok)
        Q_EMIT finished_ok(QString::fromStdString(r.text));
    else
        Q_EMIT failed(QString::fromStdString(r.text));
}

// ---- the window's side

TranslateJob::TranslateJob(TranslateHost& host, TranslateEngines engines, std::optional<std::string> email,
                           QObject* parent)
    : QObject(parent), host_(host), engines_(std::move(engines)), email_(std::move(email)) {}

// The worker is made without a parent, so it is deleted here. The wait has to come first, because
// destroying a QThread that is still running aborts the program.
TranslateJob::~TranslateJob() {
    if (worker_) {
        worker_->wait();  // shutdown has waited already; a job cannot be stopped
        delete worker_;
    }
}

QList<Worker*> TranslateJob::workers() const {
    if (worker_) return {worker_};
    return {};
}

void TranslateJob::translate_japanese_subtitle() {
    // A pointer that is set does not mean a job is busy, since a finished worker stays in place;
    // isRunning makes the difference.
    if (worker_ && worker_->isRunning()) {
        host_.info_box(QStringLiteral("번역"), QStringLiteral("이미 번역이 진행 중입니다."));
        return;
    }
    const QString video = host_.current_path();
    QString sub = host_.last_sub_path();
    // A neighbouring subtitle is searched for only when no path is remembered. A remembered file
    // that no longer exists leads straight to the dialog below.
    if (sub.isEmpty() && !video.isEmpty())
        if (auto sibling = find_sibling_subtitle(video.toStdString())) sub = QString::fromStdString(*sibling);
    if (sub.isEmpty() || !QFileInfo::exists(sub)) {
        const QString dir = video.isEmpty() ? host_.last_dir() : QFileInfo(video).absolutePath();
        sub = host_.ask_open_file(QStringLiteral("번역할 일본어 자막 선택"), dir,
                                  QString::fromStdString(subtitle_dialog_filter()));
        if (sub.isEmpty()) return;
    }

    TranslateJobSpec job;
    job.sub_path = sub.toStdString();
    job.out_path = choose_output_path(translate_output_path(job.sub_path));
    // The choice is copied into the job, so settings changed later do not affect a running
    // translation.
    const EngineChoice choice = host_.engine_choice();
    job.email = email_;
    job.engine = choice.engine;
    job.api_key = choice.api_key;
    job.model = choice.model;

    host_.show_status(QStringLiteral("일본어 → 한국어 자막 번역 시작..."));
    auto* worker = new TranslateWorker(std::move(job), engines_);
    // All connections are made before start, so an early signal is not lost. Passing `this` as
    // context runs the lambdas on its thread and drops them when it is destroyed.
    connect(worker, &TranslateWorker::note, this, [this](const QString& t) { host_.show_status(t, 4000); });
    connect(worker, &TranslateWorker::progress, this, [this](int done, int total) {
        host_.show_status(QStringLiteral("자막 번역 중... %1/%2").arg(done).arg(total));
        host_.show_progress(done, total);
    });
    connect(worker, &TranslateWorker::finished_ok, this, &TranslateJob::_on_translate_done);
    connect(worker, &TranslateWorker::failed, this, &TranslateJob::_on_translate_failed);
    if (worker_) host_.retire(worker_);  // the finished worker of the last job
    // The old worker must have been handed over by now, as this assignment drops the only pointer
    // kept to it here.
    worker_ = worker;
    host_.show_progress(0, 0);
    worker->start();
}

// The path may lie in the temporary folder when the subtitle's own folder took no file. Speech
// captions are turned off before the new subtitle is applied.
void TranslateJob::_on_translate_done(const QString& out_path) {
    host_.hide_progress();
    host_.set_last_sub_path(out_path);
    host_.turn_off_speech();
    host_.apply_subtitle_file(out_path);
    host_.show_status(QStringLiteral("번역 완료 · 한국어 자막 적용: ") + QFileInfo(out_path).fileName(), 6000);
}

// The message may span several lines, so it goes into the dialog while the status bar gets a short
// fixed text.
void TranslateJob::_on_translate_failed(const QString& message) {
    host_.hide_progress();
    host_.show_status(QStringLiteral("자막 번역 실패"), 4000);
    host_.warning_box(QStringLiteral("자막 번역 실패"), message);
}

}  // namespace rozodid
