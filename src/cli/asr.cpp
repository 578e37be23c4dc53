// rozodid-cli asr: transcribe the audio of any media file with a Whisper model folder.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text_util.h"
#include "cli/asr_dump.h"
#include "cli/command.h"
#include "speech/speech_audio.h"
#include "speech/whisper/engine.h"

namespace rozodid::cli {

namespace {

using namespace rozodid::whisper;

const char* const kHelp =
    "usage: rozodid-cli asr MODEL_DIR MEDIA [options]\n"
    "\n"
    "Transcribes the audio of MEDIA (any audio or video file FFmpeg reads; a\n"
    "Japanese-tagged track first) with the Whisper model in MODEL_DIR, with word\n"
    "timestamps. Times are on the media's timeline, as the player shows them.\n"
    "\n"
    "options:\n"
    "  --language CODE        spoken language (default ja)\n"
    "  --no-vad               decode the silence too (no voice-activity filter)\n"
    "  --temperature T        decode at this temperature only (no fallback)\n"
    "  --threads N            CPU threads (default: half the cores)\n"
    "  --compute int8|float32 weight precision (default int8)\n"
    "  --json                 print one JSON array of segments\n"
    "  --dump DIR             write the first window's features, encoder output,\n"
    "                         the logits of its greedy pass and its tokens to DIR\n"
    "                         (with --temperature 0 the tokens are those of that pass)\n";

// Parsed command line; the initial values are what applies when an option is absent.
struct Args {
    std::string model_dir, media, language = "ja", compute = "int8", dump_dir;
    bool vad = true, json = false;
    // 0 means that --threads was not given, since the parser refuses anything below 1.
    int threads = 0;
    // Kept apart from the value because 0 is itself a valid temperature.
    bool has_temperature = false;
    double temperature = 0;
};

// The whole audio on the media's timeline: a long hole is filled with silence
// so that segment times stay the times the player shows.
std::vector<float> read_media_audio(const std::string& path) {
    SpeechAudio reader(path);
    reader.seek(0);
    std::vector<float> audio;
    for (;;) {
        // Asks for up to 20 seconds of samples at a time, and repeats until the reader reports an
        // end.
        auto [block, end] = reader.read(static_cast<std::size_t>(20) * WHISPER_RATE);
        // Appended before the end flag is looked at, so samples that arrive together with the end
        // are kept.
        audio.insert(audio.end(), block.begin(), block.end());
        if (!end) continue;
        // An end that carries a jump is only a hole in the audio: reading resumes at the given
        // time. Without a jump it is the real end.
        if (const auto jump = reader.jump_ms()) {
            // Samples per millisecond times the target time. At Whisper's 16 kHz that is 16 per
            // millisecond, so a jump to 90000 ms lands at sample 1440000.
            const auto at = static_cast<std::size_t>(*jump) * (WHISPER_RATE / 1000);
            // Only ever lengthens the buffer; if it already reaches past the target, nothing is
            // cut.
            if (audio.size() < at) audio.resize(at, 0.0f);
            reader.seek(*jump);
            continue;
        }
        // Damage is a warning, not an error: the samples gathered so far are still returned and
        // transcribed.
        if (reader.damaged())
            std::fprintf(stderr, "rozodid-cli asr: the audio is damaged after %.1f s; transcribing what came before\n",
                         static_cast<double>(audio.size()) / WHISPER_RATE);
        break;
    }
    return audio;
}

// Reports through an exception so that parse() can give up from any depth, including its lambda;
// run_asr turns it into exit status 2.
[[noreturn]] void usage_error(const std::string& message) {
    throw std::invalid_argument(message + " (rozodid-cli asr --help)");
}

Args parse(const std::vector<std::string>& argv) {
    Args a;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        // Takes the next word as the option's value and advances i, so the loop does not see that
        // word again. A leading '-' is not examined here, so "--temperature -1" gets as far as the
        // range test and is refused there.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= argv.size()) usage_error(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--language") {
            a.language = value();
        } else if (arg == "--no-vad") {
            a.vad = false;
        } else if (arg == "--json") {
            a.json = true;
        } else if (arg == "--temperature") {
            const std::string& v = value();
            char* end = nullptr;
            a.temperature = std::strtod(v.c_str(), &end);
            // end == start means no number was found, as with an empty word; a character left at
            // end means trailing text, as in "0.5x".
            if (end == v.c_str() || *end || a.temperature < 0) usage_error("bad temperature \"" + v + "\"");
            a.has_temperature = true;
        } else if (arg == "--threads") {
            const std::string& v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            // strtol clamps numbers that overflow to the limits of long, which these bounds also
            // refuse, so the cast to int below cannot lose anything.
            if (end == v.c_str() || *end || n < 1 || n > 1024) usage_error("bad thread count \"" + v + "\"");
            a.threads = static_cast<int>(n);
        } else if (arg == "--compute") {
            a.compute = value();
            if (a.compute != "int8" && a.compute != "float32") usage_error("--compute takes int8 or float32");
        } else if (arg == "--dump") {
            a.dump_dir = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            // The length test above lets a lone "-" through as a positional word.
            usage_error("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    // Checked after the loop because options and positional words may come in any order; the first
    // positional is the model and the second the media.
    if (positional.size() != 2) usage_error("expected MODEL_DIR and MEDIA");
    a.model_dir = positional[0];
    a.media = positional[1];
    return a;
}

int run_asr(const std::vector<std::string>& argv) {
    // Help is looked for before parsing, so it works anywhere on the line, even beside arguments
    // that parse() would refuse.
    for (const std::string& a : argv)
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    Args args;
    try {
        args = parse(argv);
    } catch (const std::invalid_argument& e) {
        // Status 2 marks a bad command line; a model or media file that cannot be read gives 1.
        std::fprintf(stderr, "rozodid-cli asr: %s\n", e.what());
        return 2;
    }

    ModelOptions mo;
    mo.compute_type = args.compute;
    mo.cpu_threads = args.threads;
    std::shared_ptr<Model> model;
    std::unique_ptr<AsrDump> dump;
    try {
        // Exactly one of model and dump gets set, and the transcription step below chooses by
        // that. The model is opened before the media is decoded, so a wrong folder fails without
        // waiting for a long file.
        if (args.dump_dir.empty()) model = Model::open(args.model_dir, mo);
        else dump = AsrDump::open(args.model_dir, mo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli asr: cannot read the model in %s: %s\n", args.model_dir.c_str(), e.what());
        return 1;
    }
    std::vector<float> audio;
    try {
        audio = read_media_audio(args.media);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli asr: cannot read the media: %s\n", e.what());
        return 1;
    }

    // The player's own settings for speech captions.
    TranscribeOptions o;
    o.language = args.language;
    o.word_timestamps = true;
    o.vad_filter = args.vad;
    o.vad_min_silence_duration_ms = 300;
    o.vad_speech_pad_ms = 100;
    // A list of one leaves no further temperature to fall back to; without the option the list
    // keeps its default.
    if (args.has_temperature) o.temperatures = {args.temperature};

    nlohmann::json out = nlohmann::json::array();
    // Plain output is printed and flushed segment by segment, so progress shows even through a
    // pipe. JSON segments are collected instead, because the array is printed as a whole at the
    // end. Only the plain form trims the text; JSON keeps it as the engine gave it.
    const SegmentCallback on_segment = [&](const Segment& s) {
            if (!args.json) {
                std::printf("[%.2f -> %.2f] %s\n", s.start, s.end, trim(s.text).c_str());
                std::fflush(stdout);
                return;
            }
            nlohmann::json words = nlohmann::json::array();
            for (const Word& w : s.words)
                words.push_back({{"start", w.start}, {"end", w.end}, {"word", w.word}, {"probability", w.probability}});
            out.push_back({{"start", s.start},
                           {"end", s.end},
                           {"text", s.text},
                           {"tokens", s.tokens},
                           {"avg_logprob", s.avg_logprob},
                           {"no_speech_prob", s.no_speech_prob},
                           {"words", words}});
        };
    if (model) model->transcribe(audio.data(), audio.size(), o, on_segment);
    else dump->transcribe(audio, o, on_segment, args.dump_dir);
    // By default dump() throws on invalid UTF-8; the replace handler writes U+FFFD instead, so one
    // broken piece of text does not lose the whole result.
    if (args.json) std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    return 0;
}

// The variable exists for its initializer, which adds the command to the table during static
// initialization.
const bool registered = register_command(
    {"asr", "asr MODEL_DIR MEDIA [--json] [--dump DIR] ...", "transcribe a media file's audio with a Whisper model", run_asr});

}  // namespace

}  // namespace rozodid::cli
