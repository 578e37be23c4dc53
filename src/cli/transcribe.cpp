// rozodid-cli transcribe: a whole video's speech into an SRT file beside it,
// with the same engine options and cue building as the player's captions.
#include "cli/command.h"

#include "speech/speech_audio.h"
#include "speech/speech_rules.h"
#include "speech/speech_sources.h"
#include "speech/transcription.h"
#include "subtitles/subtitle_writer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>

namespace rozodid::cli {
namespace {

int transcribe(const std::vector<std::string>& args) {
    std::string video, model = "small";
    bool no_translate = false, force = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--model" && i + 1 < args.size()) model = args[++i];
        else if (args[i] == "--no-translate") no_translate = true;
        else if (args[i] == "--force") force = true;
        else if (video.empty() && args[i].rfind("--", 0) != 0) video = args[i];
        else {
            std::cerr << "usage: rozodid-cli transcribe VIDEO [--model SIZE|FOLDER] [--no-translate] [--force]\n";
            return 2;
        }
    }
    if (video.empty()) {
        std::cerr << "usage: rozodid-cli transcribe VIDEO [--model SIZE|FOLDER] [--no-translate] [--force]\n";
        return 2;
    }
    if (!no_translate) {
        // The translation engines are not part of this tool yet.
        std::cerr << "translation is not available in this build; use --no-translate\n";
        return 2;
    }
    namespace fs = std::filesystem;
    fs::path out = fs::u8path(video);
    out.replace_extension(".ja.srt");
    if (fs::exists(out) && !force) {
        std::cerr << out.string() << " exists (use --force to replace it)\n";
        return 1;
    }
    try {
        std::string folder = fs::is_directory(fs::u8path(model)) ? model : whisper_model_folder(model);
        auto engine = whisper::Model::open(folder);
        SpeechAudio audio(video);
        audio.seek(0);
        const std::size_t chunk = static_cast<std::size_t>(CHUNK_SEC) * whisper::SAMPLE_RATE;
        std::vector<float> buf;
        bool eof = false;
        long long pos = 0;
        Subtitle cues;
        double spent = 0;
        int blocks = 0;
        while (true) {
            if (buf.size() < chunk && !eof) {
                auto [got, end] = audio.read(chunk - buf.size());
                buf.insert(buf.end(), got.begin(), got.end());
                eof = end;
            }
            if (buf.empty()) {
                // A long hole ends a run: go on where audio resumes.
                if (!audio.jump_ms()) break;
                pos = *audio.jump_ms();
                audio.seek(pos);
                eof = false;
                continue;
            }
            std::size_t n = std::min(buf.size(), chunk);
            bool final = is_final_block(eof, n, buf.size(), chunk);
            auto t0 = std::chrono::steady_clock::now();
            auto [kept, used] = _split_chunk(transcribe_block(*engine, buf.data(), n, "ja", {}),
                                             static_cast<double>(n) / whisper::SAMPLE_RATE, final);
            spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            ++blocks;
            for (const SubtitleEntry& e : block_captions(kept, {}, pos)) cues.push_back(e);
            long long used_ms = static_cast<long long>(used * 1000);
            pos += used_ms;
            buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(buf.size(), static_cast<std::size_t>(used * 16000))));
            std::fprintf(stderr, "\r%s  %lld s  %zu cues", std::string(std::min(blocks, 40), '#').c_str(),
                         pos / 1000, cues.size());
        }
        std::fprintf(stderr, "\n%d blocks, transcription %.2f s per block\n", blocks, blocks ? spent / blocks : 0.0);
        save_srt_file(out.string(), cues);
        std::cout << out.string() << "\n";
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "transcribe: " << e.what() << "\n";
        return 1;
    }
}

const bool registered = register_command(
    {"transcribe", "transcribe VIDEO [--model SIZE|FOLDER] [--no-translate] [--force]",
     "the video's Japanese speech as <base>.ja.srt (no overwrite without --force)", transcribe});

}  // namespace
}  // namespace rozodid::cli
