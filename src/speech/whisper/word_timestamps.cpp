/*
 * Gives each segment of a window its timed words. The segments' text tokens are joined and aligned
 * as one sequence, overlong words are shortened, punctuation is merged, and the words are dealt
 * back to the segments by counting tokens. That count works because alignment and segments cover
 * the same tokens in the same order. Word and segment boundaries are then made to agree, and the
 * end of the last speech is returned for the next call.
 */
#include "speech/whisper/word_timestamps.h"

#include <algorithm>
#include <cmath>

namespace rozodid::whisper {

namespace {

const std::string kSentenceEnds = ".。!！?？";

// A substring test: "." counts, while "end." and " ." do not.
bool is_sentence_end(const std::string& word) { return kSentenceEnds.find(word) != std::string::npos; }

double round2(double x) { return std::round(x * 100.0) / 100.0; }

// Takes a copy because it sorts, and needs at least one value. {0.2, 0.4, 0.6, 0.8} gives 0.5.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::vector<int> text_tokens(const std::vector<int>& tokens, int eot) {
    std::vector<int> out;
    for (int t : tokens)
        if (t < eot) out.push_back(t);
    return out;
}

}  // namespace

double assign_words(std::vector<WindowSegment>& segments, std::vector<TimedWord> alignment, double time_offset,
                    const WordTimingSettings& settings, double last_speech_time) {
    // Zero-length words are left out, as they would pull the median down.
    std::vector<double> durations;
    for (const TimedWord& w : alignment)
        if (w.end - w.start != 0) durations.push_back(w.end - w.start);
    // The 0.7 s cap limits max_duration to 1.4 s. Durations of 0.2, 0.3 and 0.4 give a median of
    // 0.3 and a maximum of 0.6.
    const double median_duration = durations.empty() ? 0.0 : std::min(0.7, median(durations));
    const double max_duration = median_duration * 2;

    // Alignment tends to stretch a sentence's end mark, or the word after it, over the pause.
    if (!durations.empty()) {
        for (std::size_t i = 1; i < alignment.size(); ++i) {
            TimedWord& w = alignment[i];
            if (w.end - w.start > max_duration) {
                // A stretched mark keeps its start and loses its tail; a stretched word after a
                // mark keeps its end, since the pause lies before it.
                if (is_sentence_end(w.word))
                    w.end = w.start + max_duration;
                else if (is_sentence_end(alignment[i - 1].word))
                    w.start = w.end - max_duration;
            }
        }
    }
    // Must come after the loop above, which recognises end marks while they are still separate
    // words.
    merge_punctuations(alignment, settings.prepend_punctuations, settings.append_punctuations);

    // Runs on across the segments, so each word is handed out at most once.
    std::size_t wi = 0;
    for (WindowSegment& seg : segments) {
        const std::size_t n_tokens = text_tokens(seg.tokens, settings.eot).size();
        std::size_t saved = 0;
        std::vector<Word> words;
        while (wi < alignment.size() && saved < n_tokens) {
            const TimedWord& t = alignment[wi];
            // Words emptied by the merge have no tokens either, so skipping them does not disturb
            // the count.
            if (!t.word.empty())
                words.push_back(Word{round2(time_offset + t.start), round2(time_offset + t.end), t.word,
                                     t.probability});
            saved += t.tokens.size();
            ++wi;
        }
        if (!words.empty()) {
            // The first words after a pause are held to twice the median length.
            Word& w0 = words[0];
            // With a median of 0.3, last speech at 8.0 and a first word from 10.0 to 12.0, the gap
            // of 4.0 exceeds 1.2 and the length of 2.0 exceeds 0.6, so the start moves to 11.4.
            if (w0.end - last_speech_time > median_duration * 4 &&
                (w0.end - w0.start > max_duration ||
                 (words.size() > 1 && words[1].end - w0.start > max_duration * 2))) {
                if (words.size() > 1 && words[1].end - words[1].start > max_duration) {
                    const double boundary = std::max(words[1].end / 2, words[1].end - max_duration);
                    w0.end = words[1].start = boundary;
                }
                w0.start = std::max(0.0, w0.end - max_duration);
            }
            // A segment start well inside an overlong first word wins over the word.
            if (seg.start < w0.end && seg.start - 0.5 > w0.start)
                w0.start = std::max(0.0, std::min(w0.end - median_duration, seg.start));
            else
                seg.start = w0.start;
            // Same idea at the end: for a last word from 5.0 to 8.0 and a segment end of 6.0, the
            // word is cut to 6.0. If the two differ by half a second or less, the segment takes
            // the word's end. With a single word this is also words[0], start already adjusted.
            Word& wl = words.back();
            if (seg.end > wl.start && seg.end + 0.5 < wl.end)
                wl.end = std::max(wl.start + median_duration, seg.end);
            else
                seg.end = wl.end;
            // A segment without words leaves the value untouched.
            last_speech_time = seg.end;
        }
        seg.words = std::move(words);
    }
    return last_speech_time;
}

double add_word_timestamps(std::vector<WindowSegment>& segments, const DecoderBackend& backend,
                           const WindowState& window, const std::vector<int>& sot_sequence, int num_frames,
                           const SpecialTokens& special, const DecodeTextFn& decode,
                           const WordTimingSettings& settings, double time_offset, double last_speech_time) {
    if (segments.empty()) return last_speech_time;
    std::vector<int> text;
    for (const WindowSegment& s : segments) {
        // special.eot here and settings.eot in assign_words must be equal, or the token counts
        // would no longer match the alignment.
        const std::vector<int> t = text_tokens(s.tokens, special.eot);
        text.insert(text.end(), t.begin(), t.end());
    }
    std::vector<TimedWord> alignment =
        find_alignment(backend, window, sot_sequence, text, num_frames, settings.language, special, decode);
    return assign_words(segments, std::move(alignment), time_offset, settings, last_speech_time);
}

}  // namespace rozodid::whisper
