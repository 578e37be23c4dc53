/*
 * Transcribes the video's audio in blocks near the playback position and emits translated captions
 * from its own thread. run loads the model, opens the audio and enters _loop, which repeats until
 * stopped: read the playback time, find the next unfinished stretch, fill a buffer, transcribe,
 * translate, emit cues and record the stretch as finished. The list of finished spans carries the
 * progress, so a seek needs no message of its own; the next turn finds the right gap. Stop
 * requests are checked in the waits and after the long steps.
 */
#include "speech/speech_subtitler.h"

#include "base/log.h"
#include "speech/model_store.h"
#include "speech/transcription.h"

#include <QThread>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>

namespace rozodid {

namespace {

double steady_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void sleep_in_steps(int ms, const StopFn& stop) {
    // Short steps keep a stop noticed well within the longest wait.
    const double until = steady_seconds() + ms / 1000.0;
    while (!(stop && stop())) {
        double left = until - steady_seconds();
        if (left <= 0) break;
        // At most 21 ms a step; the added 1 keeps a remainder under a millisecond from becoming a
        // busy loop of zero sleeps.
        QThread::msleep(static_cast<unsigned long>(std::min(left * 1000.0, 20.0)) + 1);
    }
}

std::string one_decimal(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return buf;
}

}  // namespace

SpeechSubtitler::SpeechSubtitler(std::string video, std::function<long long()> get_time,
                                 std::function<double()> get_rate, LiveTranslateFn translate_fn, std::string model,
                                 std::string language, SpeechBackends backends, QObject* parent)
    : Worker(parent),
      video_(std::move(video)),
      get_time_(std::move(get_time)),
      get_rate_(std::move(get_rate)),
      translate_fn_(std::move(translate_fn)),
      model_name_(std::move(model)),
      language_(std::move(language)),
      backends_(std::move(backends)) {
    if (!backends_.monotonic) backends_.monotonic = steady_seconds;
    if (!backends_.sleep) backends_.sleep = sleep_in_steps;
    // Lets a Subtitle travel in a signal queued from this thread to the GUI thread.
    qRegisterMetaType<Subtitle>();
}

void SpeechSubtitler::sleep_ms(int ms) const { backends_.sleep(ms, cancel_test()); }

std::vector<ChunkCue> SpeechSubtitler::_transcribe(const whisper::Model& model,
                                                   const std::vector<float>& audio) const {
    return transcribe_block(model, audio.data(), audio.size(), language_, cancel_test());
}

// Failures while preparing emit failed and return, and a cancelled load returns silently. A
// failure inside _loop is reported too but still reaches the close at the end. Exceptions are
// caught here because one leaving a thread's run would end the program.
void SpeechSubtitler::run() {
    LoadedSpeechModel loaded;
    std::unique_ptr<SpeechAudioSource> audio;
    try {
        if (!backends_.load_model || !backends_.open_audio)
            throw SpeechLibraryError("no speech model loader or audio reader in this build");
        loaded = backends_.load_model(
            model_name_, [this](const std::string& text) { Q_EMIT status(QString::fromStdString(text)); },
            cancel_test());
        // Loading can take long, so a stop is noticed before the audio is opened.
        if (stop_requested()) return;
        audio = backends_.open_audio(video_);
    } catch (const WhisperCancelled&) {
        return;
    } catch (const SpeechLibraryError& e) {
        log_exception(e, "음성 인식 라이브러리 로드 실패");
        Q_EMIT failed(QStringLiteral("음성 인식 라이브러리가 설치되지 않았습니다.\n"
                                     "Rozodid를 다시 설치한 후 다시 시도하세요."));
        return;
    } catch (const std::exception& e) {
        log_exception(e, "음성 인식 준비 실패");
        Q_EMIT failed(QStringLiteral("음성 인식을 시작하지 못했습니다.\n%1\n로그: %2")
                          .arg(QString::fromStdString(e.what()), QString::fromStdString(log_path())));
        return;
    }

    QString device = QString::fromStdString(loaded.device);
    Q_EMIT status(QStringLiteral("🎙 음성 인식 중 (%1 · %2)")
                      .arg(device.toUpper(), QString::fromStdString(model_name_)));
    log_info("음성 인식 시작: %s (%s, %s)", video_, model_name_, device.toLower());
    try {
        _loop(*loaded.model, *audio);
    } catch (const std::exception& e) {
        log_exception(e, "음성 인식 실패");
        Q_EMIT failed(QStringLiteral("음성 인식 중 오류가 났습니다.\n%1\n로그: %2")
                          .arg(QString::fromStdString(e.what()), QString::fromStdString(log_path())));
    }
    try {
        audio->close();
    } catch (const std::exception& e) {
        log_exception(e, "음성 인식 실패");
    }
}

void SpeechSubtitler::_loop(const whisper::Model& model, SpeechAudioSource& audio) {
    const std::size_t chunk = static_cast<std::size_t>(CHUNK_SEC) * whisper::SAMPLE_RATE;
    Spans spans;
    long long skip_until = 0;
    bool have_pos = false;  // a reading run is active
    long long pos = 0;      // timeline position of buf[0]
    std::vector<float> buf;
    bool eof = false;
    long long cost_ms = 0;
    long long last_t = 0;
    bool warned = false;
    bool done = false;
    // End of the stretch to mark when a run yields no more audio: the position the reader names,
    // or SPAN_INF for the rest of the timeline.
    auto resume_or_end = [&] { return audio.jump_ms().value_or(SPAN_INF); };

    while (!stop_requested()) {
        // 1. playback state
        long long t = std::max(0LL, get_time_ ? get_time_() : 0);
        double rate = get_rate_ ? get_rate_() : 1.0;
        if (rate == 0) rate = 1.0;
        rate = std::max(rate, 0.1);
        // 2. a seek back by more than a second may look back again
        if (seeked_back(t, last_t)) skip_until = 0;
        last_t = t;
        // 3, 4. the next unfinished position; the start of the video from its beginning
        long long gap = _next_gap(spans, std::max(t, skip_until));
        // With no run active and playback still in the first 10 s, the search begins at 0, so a
        // slightly late start still covers the opening.
        if (!have_pos && t < 10000) gap = _next_gap(spans, 0);
        // 5. nothing left ahead
        if (gap == SPAN_INF) {
            // Nothing left ahead does not mean complete: a stretch jumped over earlier is still
            // found by the search from 0. The loop goes on waiting, since a seek back can lead to
            // such a stretch.
            if (!done && !audio.damaged() && _next_gap(spans, 0) == SPAN_INF) {
                done = true;
                Q_EMIT completed();
            }
            sleep_ms(400);
            continue;
        }
        // 6. far enough ahead
        if (gap >= t + LOOKAHEAD_MS) {
            sleep_ms(300);
            continue;
        }
        // 7. a new reading position
        if (!have_pos || gap != pos) {
            // While gap equals pos the run continues and keeps its buffer. A seek or an overtaken
            // block makes them differ, and then the reader moves and the old samples are dropped.
            long long start = reading_start(spans, gap, t, have_pos, cost_ms, rate);
            skip_until = start;
            audio.seek(start);
            pos = start;
            have_pos = true;
            buf.clear();
            eof = false;
        }
        // 8. fill
        if (buf.size() < chunk && !eof) {
            // Only the missing samples are read; what the last block left unused is still at the
            // front.
            auto [got, end] = audio.read(chunk - buf.size());
            buf.insert(buf.end(), got.begin(), got.end());
            eof = end;
        }
        // 9. nothing read
        if (buf.empty()) {
            // Marking the stretch finished moves the next search past it; otherwise the same empty
            // read would repeat.
            _add_span(spans, pos, resume_or_end());
            have_pos = false;
            continue;
        }
        // 10-12. the block, up to the next finished stretch
        long long room = room_before_finished(spans, pos);
        std::size_t n = block_samples(buf.size(), chunk, room);
        std::vector<float> piece(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
        double whole_sec = static_cast<double>(n) / whisper::SAMPLE_RATE;
        bool final = is_final_block(eof, n, buf.size(), chunk);
        // 13-16. transcribe
        double began = backends_.monotonic();
        // used is the number of seconds settled by this block; when it is less than the whole, the
        // tail stays in buf and is transcribed again with the audio that follows.
        auto [kept, used] = _split_chunk(_transcribe(model, piece), whole_sec, final);
        if (stop_requested()) return;
        long long used_ms = static_cast<long long>(used * 1000);
        // 17. translate only what still lies ahead
        bool overtaken = false;
        if (!kept.empty()) {
            // The clock is read again because transcription took time since t was taken.
            if (pos + used_ms > std::max(0LL, get_time_ ? get_time_() : 0)) {
                TranslationResult translations;
                std::vector<std::string> texts;
                for (const ChunkCue& c : kept) texts.push_back(c.text);
                try {
                    if (translate_fn_) translations = translate_fn_(texts, cancel_test());
                } catch (const std::exception& e) {
                    log_exception(e, "음성 자막 번역 실패");
                    // With no translations block_captions falls back to the recognised text, so a
                    // failed translation still gives captions.
                    translations.clear();
                }
                if (stop_requested()) return;
                Q_EMIT cues(block_captions(kept, translations, pos));
            } else {
                // Playback passed it before its captions were made: leave the
                // stretch unfinished, so the run is not taken as complete.
                overtaken = true;
            }
        }
        // 18, 19. cost, and the warning once
        cost_ms = static_cast<long long>((backends_.monotonic() - began) * 1000);
        if (!warned && slow_warning_due(cost_ms, rate)) {
            warned = true;
            log_warning("음성 처리 지연: %d초 음성에 %s초 (배속 %s)", CHUNK_SEC, one_decimal(cost_ms / 1000.0),
                        one_decimal(rate));
            Q_EMIT status(QStringLiteral("⚠ 음성 처리가 재생보다 느립니다. 일부 대사는 건너뛸 수 있습니다"));
        }
        // 20. advance
        if (!overtaken) _add_span(spans, pos, pos + used_ms);
        pos += used_ms;
        // With 17.5 s used of 20, pos moves 17500 ms, 280000 samples go and 40000 remain for the
        // next block.
        std::size_t drop = std::min(buf.size(), static_cast<std::size_t>(used * whisper::SAMPLE_RATE));
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(drop));
        // 21. end of the run
        if (eof && buf.empty()) {
            _add_span(spans, pos, resume_or_end());
            have_pos = false;
        }
    }
}

}  // namespace rozodid
