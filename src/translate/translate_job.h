// The whole-file job: translates a Japanese subtitle file into Korean in the
// background and stores it as "<subtitle base>.ko.srt" beside the subtitle.
//
// run_translate_job is the job itself over plain values (the command line
// runs it directly); TranslateWorker runs it on its own thread and reports
// through queued signals; TranslateJob is the window's side: it picks the
// source and the output, starts one job at a time and shows its end.
//
// The job probes a chosen language-model engine first and falls back to the
// free engines when the probe fails; a result in which no line changed is
// refused and nothing is written. The output is written whole, in one step,
// and the writability test leaves no file behind.
#pragma once

#include "base/translate_fn.h"
#include "base/worker.h"
#include "subtitles/subtitle_entry.h"
#include "translate/engine_choice.h"
#include "translate/translate_host.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rozodid {

// translate_texts: never fails for a failing engine.
using TranslateTextsFn = std::function<TranslationResult(
    const std::vector<std::string>& texts, const std::string& source, const std::string& target,
    const ProgressCallback& progress, const std::optional<std::string>& email, Engine engine,
    const std::optional<std::string>& api_key, const std::string& model, const CancelTest& cancel)>;
// _probe_gemini / _probe_claude: yes when one small request works with the key.
using ProbeFn = std::function<bool(Engine engine, const std::string& api_key, const std::string& model)>;

struct TranslateEngines {
    TranslateTextsFn translate;
    ProbeFn probe;
};

// The dispatcher and the engines' own probes: what the window and the command
// line hand to the job.
TranslateEngines dispatcher_engines();

// The job's fields, fixed when it is made.
struct TranslateJobSpec {
    std::string sub_path;
    std::string out_path;
    std::string source = "ja";
    std::string target = "ko";
    std::optional<std::string> email;
    Engine engine = Engine::free_engines;
    std::optional<std::string> api_key;
    std::string model;
};

struct TranslateJobResult {
    bool ok = false;
    std::string text;  // the path written, or the message for the user
};

TranslateJobResult run_translate_job(const TranslateJobSpec& job, const TranslateEngines& engines,
                                     const ProgressCallback& progress,
                                     const std::function<void(const std::string&)>& note);

// ---- the job's rules

// Lines whose result, trimmed, is not empty and differs from the trimmed source.
int changed_line_count(const std::vector<std::string>& sources, const TranslationResult& results);
// Each entry takes its non-empty result; others keep their text; times stay.
Subtitle merge_translation(const Subtitle& entries, const TranslationResult& results);
// "<folder>/<name without its last extension>.ko.srt": a.ja.srt gives a.ja.ko.srt.
std::string translate_output_path(const std::string& sub_path);
// Whether a whole-file write can land at `path` (its folder takes a new file);
// the test leaves nothing behind.
bool output_writable(const std::string& path);
// `path` when writable, else the same name in the private temporary folder.
std::string choose_output_path(const std::string& path);

// ---- the worker

class TranslateWorker : public Worker {
    Q_OBJECT
public:
    TranslateWorker(TranslateJobSpec job, TranslateEngines engines, QObject* parent = nullptr);
    bool stoppable() const override { return false; }  // runs to its end

    const TranslateJobSpec job;

Q_SIGNALS:
    void progress(int done, int total);
    void finished_ok(const QString& out_path);
    void failed(const QString& message);
    void note(const QString& text);

protected:
    void run() override;

private:
    const TranslateEngines engines_;
};

// ---- the window's side

class TranslateJob : public QObject, public WorkerOwner {
    Q_OBJECT
public:
    // `email`: the contact address handed to MyMemory.
    TranslateJob(TranslateHost& host, TranslateEngines engines, std::optional<std::string> email,
                 QObject* parent = nullptr);
    ~TranslateJob() override;

    void translate_japanese_subtitle();
    void _on_translate_done(const QString& out_path);
    void _on_translate_failed(const QString& message);

    TranslateWorker* translate_worker() const { return worker_; }
    QList<Worker*> workers() const override;

private:
    TranslateHost& host_;
    const TranslateEngines engines_;
    const std::optional<std::string> email_;
    TranslateWorker* worker_ = nullptr;
};

}  // namespace rozodid
