// rozodid-cli transcribe: a whole video's speech into an SRT file beside it,
// with the same engine options, cue building and translation as the player's
// captions.
#include "base/config.h"
#include "base/file_io.h"
#include "base/log.h"
#include "cli/command.h"
#include "cli/engine_keys.h"
#include "speech/model_store.h"
#include "speech/speech_audio.h"
#include "speech/speech_rules.h"
#include "speech/transcription.h"
#include "subtitles/subtitle_writer.h"
#include "translate/dispatch.h"
#include "translate/engine_choice.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace rozodid::cli {
namespace {

const char* const USAGE =
    "usage: rozodid-cli transcribe VIDEO [--model SIZE|FOLDER] [--no-translate] [--force] [--timings]\n"
    "\n"
    "Transcribes the video's Japanese speech and writes <video base>.ko.srt beside\n"
    "it, translated with the engine chosen in the player's settings (keys from the\n"
    "credential store, or GEMINI_API_KEY and ANTHROPIC_API_KEY). --no-translate\n"
    "writes <video base>.ja.srt instead. A missing model SIZE (default small) is\n"
    "downloaded into ~/.rozodid/whisper; a FOLDER is opened as it is. An existing\n"
    "file is kept unless --force. --timings prints the seconds each block took.\n";

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One terminal line: the bar over the video's length when it is known.
void show_bar(long long pos_ms, std::optional<double> duration, std::size_t cues) {
    const int width = 30;
    if (duration && *duration > 0) {
        // The clamp keeps filled between 0 and 30 even when the position runs past the stated
        // duration. At 45000 ms of a 120 s video, done is 0.375, which draws 11 cells and prints
        // 37%.
        const double done = std::clamp(pos_ms / 1000.0 / *duration, 0.0, 1.0);
        const int filled = static_cast<int>(width * done);
        std::fprintf(stderr, "\r[%s%s] %3d%%  %lld / %.0f s  %zu cues", std::string(filled, '#').c_str(),
                     std::string(width - filled, '.').c_str(), static_cast<int>(done * 100), pos_ms / 1000,
                     *duration, cues);
    } else {
        std::fprintf(stderr, "\r%lld s  %zu cues", pos_ms / 1000, cues);
    }
    std::fflush(stderr);
}

// An existing folder is opened directly, on the CPU with int8 weights; any other text goes to
// _load_whisper as a size name. The folder test comes first, so a folder called "small" in the
// working directory is taken before the size of that name.
std::shared_ptr<whisper::Model> open_model(const std::string& model) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as no folder instead of
    // throwing.
    if (fs::is_directory(fs::u8path(model), ec)) {
        whisper::ModelOptions cpu;
        cpu.device = "cpu";
        cpu.compute_type = "int8";
        // hardware_concurrency may return 0 when the count is unknown, and that 0 is passed on to
        // _whisper_cpu_threads.
        cpu.cpu_threads = _whisper_cpu_threads(static_cast<int>(std::thread::hardware_concurrency()));
        return _open_whisper(fs::u8path(model).filename().string(), model, cpu);
    }
    auto status = [](const std::string& text) {
        std::fprintf(stderr, "\r%s", text.c_str());
        std::fflush(stderr);
    };
    WhisperLoaded loaded = _load_whisper(model, status, {});
    std::fprintf(stderr, "\n");
    return loaded.model;
}

// Checks the command line and the output file first, then loads the model and works through the
// audio block by block. Captions are held in memory and written once at the end, so a failure
// halfway leaves no partial SRT. Returns 0 on success, 1 when the work fails or the output exists,
// and 2 for a wrong command line.
int transcribe(const std::vector<std::string>& args) {
    std::string video, model = DEFAULT_WHISPER_MODEL;
    bool no_translate = false, force = false, timings = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help" || args[i] == "-h") {
            std::fputs(USAGE, stdout);
            return 0;
        }
        // As the last argument, --model has no value, fails this test and falls through to the
        // usage error, because the video branch refuses words that begin with "--".
        if (args[i] == "--model" && i + 1 < args.size()) model = args[++i];
        else if (args[i] == "--no-translate") no_translate = true;
        else if (args[i] == "--force") force = true;
        else if (args[i] == "--timings") timings = true;
        else if (video.empty() && args[i].rfind("--", 0) != 0) video = args[i];
        else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    if (video.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    namespace fs = std::filesystem;
    fs::path out_path = fs::u8path(video);
    // Only the last extension is replaced: "a.part1.mkv" becomes "a.part1.ko.srt".
    out_path.replace_extension(no_translate ? ".ja.srt" : ".ko.srt");
    const std::u8string out_u8 = out_path.u8string();
    const std::string out(out_u8.begin(), out_u8.end());
    std::error_code ec;
    // Tested before the model is loaded, so a refusal comes before any download or transcription.
    // The file can still appear during the run, which is why the write at the end tests again.
    if (fs::exists(out_path, ec) && !force) {
        std::fprintf(stderr, "%s exists (use --force to replace it)\n", out.c_str());
        return 1;
    }

    ensure_core_application();
    log_open();
    // The destructor closes the log on each way out below, including an exception thrown by
    // command_engine_choice, which is outside the try block and is reported by main.
    struct LogClose {
        ~LogClose() { log_close(); }
    } log_close_at_end;

    EngineChoice choice;
    // With --no-translate no engine or key is looked up; choice keeps its default value and is not
    // read later.
    if (!no_translate) choice = command_engine_choice(std::nullopt);

    try {
        std::shared_ptr<whisper::Model> engine = open_model(model);
        SpeechAudio audio(video);
        const std::optional<double> duration = audio.duration_sec();
        audio.seek(0);
        // The block length in samples, the unit in which buf is filled and measured.
        const std::size_t chunk = static_cast<std::size_t>(CHUNK_SEC) * whisper::SAMPLE_RATE;
        std::vector<float> buf;
        bool eof = false;
        long long pos = 0;
        Subtitle cues;
        double transcribing = 0, translating = 0;
        int blocks = 0;
        show_bar(0, duration, 0);
        while (true) {
            // Only the missing samples are requested, because audio the previous block did not use
            // is still at the front of buf.
            if (buf.size() < chunk && !eof) {
                auto [got, end] = audio.read(chunk - buf.size());
                buf.insert(buf.end(), got.begin(), got.end());
                eof = end;
            }
            if (buf.empty()) {
                // A long hole ends a run: go on where audio resumes.
                if (!audio.jump_ms()) break;
                // Caption times are counted from pos, so it has to move to the resume point
                // together with the audio; otherwise captions after the hole would appear too
                // early.
                pos = *audio.jump_ms();
                audio.seek(pos);
                // Without this reset the refill above would be skipped and buf would stay empty.
                eof = false;
                continue;
            }
            const std::size_t n = std::min(buf.size(), chunk);
            const bool final = is_final_block(eof, n, buf.size(), chunk);
            auto t0 = std::chrono::steady_clock::now();
            // kept holds the cues accepted from this block and used the seconds they account for.
            // Audio after used stays in buf and is transcribed again at the start of the next
            // block, so speech cut by the block's end gets its following audio.
            auto [kept, used] = _split_chunk(transcribe_block(*engine, buf.data(), n, "ja", {}),
                                             static_cast<double>(n) / whisper::SAMPLE_RATE, final);
            const double transcribed = seconds_since(t0);
            transcribing += transcribed;
            double translated = 0;
            TranslationResult translations;
            // A block without cues skips the translator, and block_captions then receives an empty
            // result, as it does with --no-translate.
            if (!no_translate && !kept.empty()) {
                std::vector<std::string> texts;
                for (const ChunkCue& c : kept) texts.push_back(c.text);
                t0 = std::chrono::steady_clock::now();
                translations = live_translate(texts, choice, {});
                translated = seconds_since(t0);
                translating += translated;
            }
            ++blocks;
            if (timings)
                std::fprintf(stderr, "\rblock at %lld ms, %.1f s: transcription %.3f s, translation %.3f s\n", pos,
                             static_cast<double>(n) / whisper::SAMPLE_RATE, transcribed, translated);
            // pos is still the start of this block here, so the captions must be built before it
            // advances.
            for (const SubtitleEntry& e : block_captions(kept, translations, pos)) cues.push_back(e);
            // pos and buf move on by the same used seconds. With used at 27.5, pos grows by 27500
            // ms and 27.5 times the sample rate is dropped from the front of buf.
            pos += static_cast<long long>(used * 1000);
            // The min keeps the erase within buf should used, converted to samples, come out past
            // its end.
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                     buf.size(), static_cast<std::size_t>(used * whisper::SAMPLE_RATE))));
            show_bar(pos, duration, cues.size());
        }
        // The last position may fall short of the video's length, so the bar is drawn once more at
        // the full duration.
        if (duration) show_bar(static_cast<long long>(*duration * 1000), duration, cues.size());
        // A video that gives no audio leaves blocks at 0, and the conditions avoid dividing by it.
        std::fprintf(stderr, "\n%d blocks of up to %d s; per block: transcription %.3f s, translation %.3f s\n",
                     blocks, CHUNK_SEC, blocks ? transcribing / blocks : 0.0, blocks ? translating / blocks : 0.0);
        const QString target = QString::fromStdString(out);
        const QByteArray bytes = QByteArray::fromStdString(entries_to_srt(cues));
        // With --force an existing file is replaced. Without it write_file_new reports false when
        // the file exists, so a file made during the run is kept.
        if (force) {
            write_file_whole(target, bytes, true);
        } else if (!write_file_new(target, bytes, true)) {
            // Made by someone else while this one ran.
            std::fprintf(stderr, "%s exists (use --force to replace it)\n", out.c_str());
            return 1;
        }
        std::printf("%s\n", out.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "\ntranscribe: %s\n", e.what());
        return 1;
    }
}

const bool registered = register_command(
    {"transcribe", "transcribe VIDEO [--model SIZE|FOLDER] [--no-translate] [--force]",
     "the video's Japanese speech as <base>.ko.srt, or <base>.ja.srt untranslated", transcribe});

}  // namespace
}  // namespace rozodid::cli
