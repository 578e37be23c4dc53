/*
 * Turns raw samples into segments handed to a callback, using a context prepared once from a
 * loaded model. On request the samples first pass through voice detection, which yields a timeline
 * and a stitched buffer of speech; the log-mel features are computed from whichever buffer is
 * left. The window loop then decodes those features, and when there is a timeline each segment is
 * moved back to original times before the caller sees it. The context points into the model, so
 * the model must outlive it.
 */
#include "speech/whisper/transcriber.h"

#include <map>
#include <mutex>
#include <optional>

#include "speech/whisper/logit_rules.h"
#include "speech/whisper/vad.h"
#include "speech/whisper/vad_mapping.h"

namespace rozodid::whisper {

namespace {

// The VAD weights are read once per process and shared (SileroVad is read-only).
const SileroVad& shared_vad() {
    // The lock also covers loading, so concurrent first callers read a file once. A load that
    // throws leaves no entry, and the next call tries again. Entries are never erased, which keeps
    // the returned reference valid.
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<SileroVad>> loaded;
    const std::string path = SileroVad::default_path();
    std::lock_guard<std::mutex> guard(lock);
    auto it = loaded.find(path);
    if (it == loaded.end()) it = loaded.emplace(path, SileroVad::load(path)).first;
    return *it->second;
}

}  // namespace

DecodeContext make_decode_context(const LoadedModel& model) {
    DecodeContext ctx;
    ctx.backend = model.network.get();
    ctx.special = model.special;
    const Tokenizer* tokenizer = &model.tokenizer;
    ctx.decode = [tokenizer](const std::vector<int>& ids) { return tokenizer->decode(ids); };
    ctx.suppress_tokens = default_suppress_tokens(
        [tokenizer](const std::string& text) { return tokenizer->encode(text); }, model.special);
    ctx.suppress_at_begin = model.config.suppress_ids_begin;
    if (ctx.suppress_at_begin.empty()) {
        // Without the config's list: a lone space and the end of text.
        const std::vector<int> space = tokenizer->encode(" ");
        if (!space.empty()) ctx.suppress_at_begin.push_back(space.front());
        ctx.suppress_at_begin.push_back(model.special.eot);
    }
    return ctx;
}

TranscriptionInfo transcribe_loaded(const LoadedModel& model, const DecodeContext& ctx, const float* audio,
                                    std::size_t n_samples, const TranscribeOptions& options,
                                    const SegmentCallback& on_segment, const StopCallback& stop,
                                    WindowProbe* probe) {
    TranscriptionInfo info;
    info.language = transcript_language(ctx, options);
    info.duration = static_cast<double>(n_samples) / SAMPLE_RATE;
    // Checked before any work, so a bad option fails even on silent audio.
    (void)decode_settings(ctx, options);

    std::optional<SpeechTimeline> timeline;
    std::vector<float> speech;
    const float* samples = audio;
    std::size_t n = n_samples;
    if (options.vad_filter) {
        VadOptions vo;
        vo.threshold = options.vad_threshold;
        vo.min_silence_duration_ms = options.vad_min_silence_duration_ms;
        vo.speech_pad_ms = options.vad_speech_pad_ms;
        const std::vector<float> probs = shared_vad().speech_probabilities(audio, n_samples);
        timeline.emplace(speech_chunks(probs, n_samples, vo));
        speech = timeline->collect(audio, n_samples);
        samples = speech.data();
        n = speech.size();
    }
    info.duration_after_vad = static_cast<double>(n) / SAMPLE_RATE;
    // Without speech there is nothing to decode: the caller gets the language and durations, and
    // no segment.
    if (n == 0) return info;

    const MelSpectrogram mel = log_mel_spectrogram(samples, n, model.n_mels());
    SegmentCallback deliver = on_segment;
    if (timeline) {
        // Works on a copy because the segment arrives const, and captures locals by reference, so
        // it must not outlive this call.
        deliver = [&](const Segment& s) {
            Segment mapped = s;
            restore_times(mapped, *timeline);
            if (on_segment) on_segment(mapped);
        };
    }
    transcribe_mel(ctx, mel, options, deliver, stop, probe);
    return info;
}

}  // namespace rozodid::whisper
