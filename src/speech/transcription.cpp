/*
 * Turns one block of speech samples into timed caption cues. transcribe_block runs the engine with
 * the shared options, filters its segments through keep_segment and gathers the surviving words
 * into one list, which _words_to_cues cuts into captions. _split_chunk then tells how much of a
 * block counts as done, and _wrap_caption breaks a caption's text into lines. No state outlives a
 * call.
 */
#include "speech/transcription.h"

#include "base/text_util.h"

namespace rozodid {

whisper::TranscribeOptions speech_transcribe_options(const std::string& language) {
    whisper::TranscribeOptions o;
    o.language = language;
    o.beam_size = 1;
    o.vad_filter = true;
    o.vad_min_silence_duration_ms = 300;
    o.vad_speech_pad_ms = 100;
    o.condition_on_previous_text = false;
    o.word_timestamps = true;
    return o;
}

bool keep_segment(const whisper::Segment& segment) {
    if (segment.no_speech_prob > 0.8 && segment.avg_logprob < -0.8) return false;
    for (std::string_view junk : WHISPER_JUNK)
        if (segment.text.find(junk) != std::string::npos) return false;
    return true;
}

std::vector<ChunkCue> transcribe_block(const whisper::Model& model, const float* audio, std::size_t n_samples,
                                       const std::string& language, const std::function<bool()>& stop) {
    std::vector<TimedWord> words;
    bool stopped = false;
    // An empty `stop` never stops the block. Once the segment callback has seen a stop it stays
    // set, so the final check drops the block even if `stop` changes its answer.
    auto stop_now = [&] { return stopped || (stop && stop()); };
    model.transcribe(
        audio, n_samples, speech_transcribe_options(language),
        [&](const whisper::Segment& seg) {
            if (stop_now()) {
                stopped = true;
                return;
            }
            if (!keep_segment(seg)) return;
            // Words of all kept segments share one list, so a cue can run across a segment border.
            for (const whisper::Word& w : seg.words) words.push_back({w.start, w.end, w.word});
        },
        stop_now);
    // A stop after the last segment also drops the block: the caller leaves anyway.
    if (stop_now()) return {};
    return _words_to_cues(words);
}

static bool ends_sentence(const std::string& text) {
    for (std::string_view mark : {"。", "！", "？", "!", "?"})
        if (text.size() >= mark.size() && text.compare(text.size() - mark.size(), mark.size(), mark) == 0)
            return true;
    return false;
}

std::vector<ChunkCue> _words_to_cues(const std::vector<TimedWord>& words, std::size_t max_chars, double max_sec,
                                     double gap_sec) {
    std::vector<ChunkCue> cues;
    std::size_t first = 0;  // the group is words[first .. i]
    auto group_text = [&](std::size_t last) {
        std::string joined;
        for (std::size_t k = first; k <= last; ++k) joined += words[k].text;
        return trim(joined);
    };
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string text = group_text(i);
        // The limits are tested after word i has joined, so a cue can pass them: 30 characters
        // plus a word of 5 close at 35 with a limit of 32.
        double gap = i + 1 < words.size() ? words[i + 1].start - words[i].end : 0.0;
        bool close = ends_sentence(text) || gap >= gap_sec || code_point_count(text) >= max_chars ||
                     words[i].end - words[first].start >= max_sec;
        if (close || i + 1 == words.size()) {
            if (!text.empty()) cues.push_back({words[first].start, words[i].end, text});
            first = i + 1;
        }
    }
    return cues;
}

std::pair<std::vector<ChunkCue>, double> _split_chunk(const std::vector<ChunkCue>& cues, double chunk_sec,
                                                      bool eof) {
    // In a 20 s block, a last cue from 17.0 to 19.5 ends past 19.3, so it is held back and 17.0 s
    // count as used. One that starts before 1.0 is kept, since holding it back would leave the
    // next block almost where this one began.
    if (eof || cues.empty() || cues.back().end < chunk_sec - 0.7 || cues.back().start < 1.0)
        return {cues, chunk_sec};
    return {std::vector<ChunkCue>(cues.begin(), cues.end() - 1), cues.back().start};
}

std::string _wrap_caption(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t line_len = 0;
    for (const std::string& word : split_ws(text)) {
        std::size_t n = code_point_count(word);
        // The 1 is the joining space: at width 26, 20 + 1 + 5 still fits, while 20 + 1 + 6 starts
        // a new line.
        if (!line.empty() && line_len + 1 + n > width) {
            lines.push_back(line);
            line.clear();
            line_len = 0;
        }
        if (line.empty()) {
            line = word;
            line_len = n;
        } else {
            line += ' ' + word;
            line_len += 1 + n;
        }
    }
    if (!line.empty()) lines.push_back(line);
    std::string out;
    for (std::size_t k = 0; k < lines.size(); ++k) out += (k ? "\n" : "") + lines[k];
    return out;
}

}  // namespace rozodid
