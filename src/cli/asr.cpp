// rozodid-cli asr: transcribe a WAV file with a Whisper model folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/command.h"
#include "cli/wav_reader.h"
#include "speech/whisper/network.h"
#include "speech/whisper/text_strip.h"
#include "speech/whisper/transcriber.h"

namespace rozodid::cli {

namespace {

using namespace rozodid::whisper;

const char* const kHelp =
    "usage: rozodid-cli asr MODEL_DIR MEDIA [options]\n"
    "\n"
    "Transcribes MEDIA (a WAV file: 16-bit PCM or 32-bit float, any rate and\n"
    "channel count) with the Whisper model in MODEL_DIR, with word timestamps.\n"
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

struct Args {
    std::string model_dir, media, language = "ja", compute = "int8", dump_dir;
    bool vad = true, json = false;
    int threads = 0;
    bool has_temperature = false;
    double temperature = 0;
};

[[noreturn]] void usage_error(const std::string& message) {
    throw std::invalid_argument(message + " (rozodid-cli asr --help)");
}

Args parse(const std::vector<std::string>& argv) {
    Args a;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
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
            if (end == v.c_str() || *end || a.temperature < 0) usage_error("bad temperature \"" + v + "\"");
            a.has_temperature = true;
        } else if (arg == "--threads") {
            const std::string& v = value();
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (end == v.c_str() || *end || n < 1 || n > 1024) usage_error("bad thread count \"" + v + "\"");
            a.threads = static_cast<int>(n);
        } else if (arg == "--compute") {
            a.compute = value();
            if (a.compute != "int8" && a.compute != "float32") usage_error("--compute takes int8 or float32");
        } else if (arg == "--dump") {
            a.dump_dir = value();
        } else if (arg.size() > 1 && arg[0] == '-') {
            usage_error("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2) usage_error("expected MODEL_DIR and MEDIA");
    a.model_dir = positional[0];
    a.media = positional[1];
    return a;
}

void write_floats(const std::filesystem::path& path, const std::vector<float>& v) {
    std::ofstream out(path, std::ios::binary);
    static_assert(sizeof(float) == 4);
    // The files are little-endian float32, which is this machine's own layout.
    out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error(path.string() + ": cannot write");
}

// Keeps what the first window shows and writes it out afterwards.
class DumpProbe : public WindowProbe {
public:
    void window_begun(const float* mel, int n_mels, const WindowState& state) override {
        n_mels_ = n_mels;
        mel_.assign(mel, mel + static_cast<std::size_t>(n_mels) * N_FRAMES);
        encoder_ = WhisperNetwork::encoder_output(state);
    }
    void step_logits(const float* logits, int vocab) override {
        vocab_ = vocab;
        logits_.insert(logits_.end(), logits, logits + vocab);
        ++steps_;
    }
    void decoded(const std::vector<int>& prompt, const std::vector<int>& tokens) override {
        prompt_ = prompt;
        tokens_ = tokens;
        seen_ = true;
    }

    void write(const std::string& dir, int d_model, int vocab) const {
        std::filesystem::create_directories(dir);
        const std::filesystem::path d(dir);
        write_floats(d / "mel.f32", mel_);
        write_floats(d / "encoder.f32", encoder_);
        write_floats(d / "logits.f32", logits_);
        nlohmann::ordered_json shapes;
        shapes["mel.f32"] = {seen_ ? n_mels_ : 0, seen_ ? N_FRAMES : 0};
        shapes["encoder.f32"] = {static_cast<long long>(d_model ? encoder_.size() / d_model : 0), d_model};
        shapes["logits.f32"] = {steps_, vocab_ ? vocab_ : vocab};
        write_text(d / "shapes.json", shapes.dump(2) + "\n");
        nlohmann::ordered_json tokens;
        tokens["prompt"] = prompt_;
        tokens["tokens"] = tokens_;
        write_text(d / "tokens.json", tokens.dump(2) + "\n");
    }

private:
    int n_mels_ = 0, vocab_ = 0, steps_ = 0;
    bool seen_ = false;
    std::vector<float> mel_, encoder_, logits_;
    std::vector<int> prompt_, tokens_;
};

int run_asr(const std::vector<std::string>& argv) {
    for (const std::string& a : argv)
        if (a == "--help" || a == "-h") {
            std::fputs(kHelp, stdout);
            return 0;
        }
    Args args;
    try {
        args = parse(argv);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "rozodid-cli asr: %s\n", e.what());
        return 2;
    }

    std::shared_ptr<const LoadedModel> model;
    try {
        ModelOptions mo;
        mo.compute_type = args.compute;
        mo.cpu_threads = args.threads;
        model = load_model(args.model_dir, mo);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rozodid-cli asr: cannot read the model in %s: %s\n", args.model_dir.c_str(), e.what());
        return 1;
    }
    std::vector<float> audio;
    try {
        audio = read_wav_mono(args.media, SAMPLE_RATE);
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
    if (args.has_temperature) o.temperatures = {args.temperature};

    const DecodeContext ctx = make_decode_context(*model);
    DumpProbe probe;
    nlohmann::json out = nlohmann::json::array();
    transcribe_loaded(
        *model, ctx, audio.data(), audio.size(), o,
        [&](const Segment& s) {
            if (!args.json) {
                std::printf("[%.2f -> %.2f] %s\n", s.start, s.end, py_strip(s.text).c_str());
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
        },
        {}, args.dump_dir.empty() ? nullptr : &probe);
    if (args.json) std::printf("%s\n", out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    if (!args.dump_dir.empty()) probe.write(args.dump_dir, model->dims().d_model, model->dims().vocab);
    return 0;
}

const bool registered = register_command(
    {"asr", "asr MODEL_DIR MEDIA [--json] [--dump DIR] ...", "transcribe a WAV file with a Whisper model", run_asr});

}  // namespace

}  // namespace rozodid::cli
