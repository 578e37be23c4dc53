/*
 * Drives the transcription of a whole spectrogram, window by window. Options are checked and
 * turned into decoding settings once, before the first window, so bad options throw before any
 * network work. The position seek, counted in 10 ms frames, carries the loop: each pass decodes
 * the window there, cuts the tokens into segments, may refine them with word times, and picks the
 * next seek. The end of the last speech and the segment number also carry over from window to
 * window.
 */
#include "speech/whisper/window_loop.h"

#include <cmath>
#include <stdexcept>

#include "speech/whisper/segments.h"
#include "speech/whisper/text_strip.h"
#include "speech/whisper/word_timestamps.h"

namespace rozodid::whisper {

DecodeSettings decode_settings(const DecodeContext& ctx, const TranscribeOptions& options) {
    if (options.task != "transcribe" && options.task != "translate")
        throw std::invalid_argument("unknown task: " + options.task);
    // Options the decoder cannot honour are refused with an exception instead of being ignored.
    if (options.beam_size != 1) throw std::invalid_argument("only greedy decoding (beam size 1) is supported");
    if (options.condition_on_previous_text)
        throw std::invalid_argument("conditioning on previous text is not supported");
    DecodeSettings s;
    s.special = ctx.special;
    s.task_token = options.task == "translate" ? ctx.special.translate : ctx.special.transcribe;
    // An empty language table marks an English-only model: language_token keeps its default and
    // options.language is not checked.
    if (!ctx.special.languages.empty()) {
        s.language_token = ctx.special.language(options.language);
        if (s.language_token < 0) throw std::invalid_argument("unknown language: " + options.language);
    }
    s.suppress_tokens = ctx.suppress_tokens;
    s.suppress_at_begin = ctx.suppress_at_begin;
    // Converts seconds to timestamp steps of 0.02 s, so 1.0 becomes 50. Rounding matters because
    // 0.02 has no exact binary form and truncation could lose a step.
    s.max_initial_index = static_cast<int>(std::lround(options.max_initial_timestamp / 0.02));
    // Zero or a negative option means the built-in maximum, and a larger request is cut down to
    // it.
    s.max_new_tokens = options.max_new_tokens > 0 ? std::min(options.max_new_tokens, MAX_NEW_TOKENS) : MAX_NEW_TOKENS;
    // Half the decoder's positions, as the reference samples: a model with a short
    // text context ends its window instead of running past the last position.
    if (ctx.backend && ctx.backend->text_context() > 0)
        s.max_new_tokens = std::min(s.max_new_tokens, ctx.backend->text_context() / 2);
    s.temperatures = options.temperatures;
    s.best_of = options.best_of;
    s.compression_ratio_threshold = options.compression_ratio_threshold;
    s.log_prob_threshold = options.log_prob_threshold;
    s.no_speech_threshold = options.no_speech_threshold;
    s.seed = options.sampling_seed;
    return s;
}

std::string transcript_language(const DecodeContext& ctx, const TranscribeOptions& options) {
    return ctx.special.languages.empty() ? "en" : options.language;
}

bool transcribe_mel(const DecodeContext& ctx, const MelSpectrogram& mel, const TranscribeOptions& options,
                    const SegmentCallback& on_segment, const StopCallback& stop, WindowProbe* probe) {
    // ctx.backend must be set here, although decode_settings accepts a null one.
    const DecoderBackend& backend = *ctx.backend;
    const DecodeSettings settings = decode_settings(ctx, options);
    const std::vector<int> sot = sot_sequence(settings);
    const WordTimingSettings word_settings{ctx.special.eot, transcript_language(ctx, options),
                                           options.prepend_punctuations, options.append_punctuations};
    const int content_frames = mel.content_frames;
    const int tb = ctx.special.timestamp_begin;

    int seek = 0;
    int segment_id = 0;
    double last_speech_time = 0;
    bool first_window = true;
    // Each pass has to move seek forward, or the loop would decode the same window again.
    while (seek < content_frames) {
        if (stop && stop()) return false;
        const double time_offset = seek * 0.01;
        // The last window may be shorter than 30 s: 3500 content frames with seek at 3000 leave
        // 500.
        const int segment_size = std::min(N_FRAMES, content_frames - seek);
        const std::vector<float> window_mel = mel_window(mel, seek);
        std::unique_ptr<WindowState> window = backend.begin_window(window_mel.data());
        // The probe sees the first window alone. For later ones p is null and the observer stays
        // empty.
        WindowProbe* p = first_window ? probe : nullptr;
        first_window = false;
        if (p) p->window_begun(window_mel.data(), mel.n_mels, *window);
        StepObserver observer;
        if (p) observer = [p](const float* logits, int vocab) { p->step_logits(logits, vocab); };

        const DecodeResult result = decode_window(backend, *window, settings, ctx.decode, seek, observer, stop);
        // A stop during decoding drops this window's partial result; segments already handed out
        // stand.
        if (result.stopped) return false;
        if (p) p->decoded(sot, result.tokens);
        // A skipped window yields no segments and leaves last_speech_time as it was. segment_size
        // is at least 1 here, so seek still advances.
        if (result.skip) {
            seek += segment_size;
            continue;
        }

        // seek is about to be overwritten, yet the window's own start is still needed as a lower
        // bound and for the segments' seek field.
        const int previous_seek = seek;
        WindowSplit split = split_by_timestamps(result.tokens, tb, seek, segment_size);
        seek = split.next_seek;
        std::vector<WindowSegment> segments;
        for (TokenSlice& s : split.slices) segments.push_back(WindowSegment{s.start, s.end, std::move(s.tokens), {}});

        if (options.word_timestamps) {
            last_speech_time = add_word_timestamps(segments, backend, *window, sot, segment_size,
                                                   ctx.special, ctx.decode, word_settings, time_offset,
                                                   last_speech_time);
            // With a single timestamp ending, the split's own next_seek stands.
            if (!split.single_timestamp_ending) {
                // Continue from the last word, which may end before the last timestamp.
                double last_end = segments.empty() ? -1 : segments.back().end;
                // Trailing segments may have no words, so the search runs backwards to the last
                // one that does; if none has, the last segment's end is used.
                for (auto it = segments.rbegin(); it != segments.rend(); ++it)
                    if (!it->words.empty()) {
                        last_end = it->words.back().end;
                        break;
                    }
                // A last end of 12.34 s gives frame 1234. The floor of previous_seek + 1
                // guarantees progress when rounding lands on the window's start.
                if (!segments.empty() && last_end > time_offset)
                    seek = std::max(static_cast<int>(std::lround(last_end * 100)), previous_seek + 1);
            }
        }

        for (WindowSegment& s : segments) {
            std::vector<int> text_ids;
            // Timestamps and other special tokens lie at or above eot, so they stay in the
            // segment's tokens but not in its text.
            for (int t : s.tokens)
                if (t < ctx.special.eot) text_ids.push_back(t);
            std::string text = ctx.decode(text_ids);
            // Zero-length and blank segments are dropped before an id is taken, which keeps the
            // ids consecutive.
            if (s.start == s.end || py_strip(text).empty()) continue;
            // Not asked until one segment has been delivered, so the first one still goes out when
            // a stop arrives after its window was decoded.
            if (segment_id > 0 && stop && stop()) return false;
            Segment out;
            out.id = segment_id++;
            out.seek = previous_seek;
            out.start = s.start;
            out.end = s.end;
            out.text = std::move(text);
            out.tokens = std::move(s.tokens);
            // These four figures describe the whole window, so segments cut from the same window
            // share them.
            out.avg_logprob = result.avg_logprob;
            out.compression_ratio = result.compression_ratio;
            out.no_speech_prob = result.no_speech_prob;
            out.temperature = result.temperature;
            out.words = std::move(s.words);
            if (on_segment) on_segment(out);
        }
    }
    return true;
}

}  // namespace rozodid::whisper
