// Drives the speech worker's loop on the test thread with a clock the test
// controls: sleeps and transcription move a wall clock, playback follows it
// at its rate, and the user's seeks happen at chosen wall times. The audio is
// a memory source whose sample k holds k itself, so the scripted engine knows
// where on the timeline each block lies and answers with the speech a test
// placed there.
#pragma once

#include "speech/scripted_engine.h"
#include "speech/speech_subtitler.h"

#include <QString>
#include <QStringList>
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rozodid::test {

struct FakeTime {
    double wall = 0;  // ms
    double play = 0;  // ms
    double rate = 1.0;
    bool playing = true;
    std::multimap<double, double> user_seeks;  // wall ms -> new playback position

    void advance(double ms) {
        double until = wall + ms;
        while (!user_seeks.empty() && user_seeks.begin()->first <= until) {
            auto [when, to] = *user_seeks.begin();
            user_seeks.erase(user_seeks.begin());
            move(std::max(0.0, when - wall));
            play = to;
        }
        move(until - wall);
    }

private:
    void move(double ms) {
        wall += ms;
        if (playing) play += ms * rate;
    }
};

// Audio of `length_ms`, with stretches [from, to) missing (long holes end a
// read and report where audio resumes).
class MemoryAudio : public SpeechAudioSource {
public:
    explicit MemoryAudio(long long length_ms, std::vector<Span> holes = {}, long long damaged_at_ms = -1)
        : length_ms_(length_ms), holes_(std::move(holes)), damaged_at_(damaged_at_ms) {}

    void seek(long long ms) override {
        seeks.push_back(ms);
        next_ = ms * SAMPLES_PER_MS;
        jump_.reset();
    }
    std::pair<std::vector<float>, bool> read(std::size_t samples) override {
        std::vector<float> out;
        long long end = length_ms_ * SAMPLES_PER_MS;
        for (const Span& h : holes_)
            if (h.start * SAMPLES_PER_MS >= next_) {
                end = std::min(end, h.start * SAMPLES_PER_MS);
                break;
            }
        if (damaged_at_ >= 0 && next_ < damaged_at_ * SAMPLES_PER_MS) end = std::min(end, damaged_at_ * SAMPLES_PER_MS);
        while (out.size() < samples && next_ < end) out.push_back(static_cast<float>(next_++));
        bool eof = next_ >= end;
        if (eof) {
            if (damaged_at_ >= 0 && next_ >= damaged_at_ * SAMPLES_PER_MS) damaged_ = true;
            for (const Span& h : holes_)
                if (next_ == h.start * SAMPLES_PER_MS) jump_ = h.end;
        }
        return {out, eof};
    }
    std::optional<long long> jump_ms() const override { return jump_; }
    bool damaged() const override { return damaged_; }
    void close() override { ++closed; }

    std::vector<long long> seeks;
    int closed = 0;

private:
    long long length_ms_;
    std::vector<Span> holes_;
    long long damaged_at_;
    long long next_ = 0;
    std::optional<long long> jump_;
    bool damaged_ = false;
};

// One spoken line on the video's timeline.
struct Speech {
    long long start, end;
    std::string text;
};

struct LoopRun {
    FakeTime time;
    std::vector<Speech> speech;
    // Wall-clock cost of transcribing the block that starts at the given ms.
    std::function<double(long long block_start)> cost = [](long long) { return 100.0; };
    // Translations: "번역 " + text unless the test gives its own.
    std::function<TranslationResult(const std::vector<std::string>&)> translate;
    std::function<bool(LoopRun&)> stop_when;  // checked after every sleep and block
    std::string model_device = "cpu";

    // What happened.
    std::vector<Subtitle> batches;
    std::vector<long long> block_starts;  // ms of each transcribed block
    std::vector<std::size_t> block_sizes;
    std::vector<std::vector<std::string>> translated;
    std::vector<int> sleeps;
    QStringList statuses, failures;
    int completed = 0;
    std::vector<double> completed_at_play;

    Subtitle all_cues() const {
        Subtitle all;
        for (const auto& b : batches) all.insert(all.end(), b.begin(), b.end());
        return all;
    }

    std::vector<whisper::Segment> answer(const float* audio, std::size_t n) {
        long long b0 = static_cast<long long>(audio[0]) / SAMPLES_PER_MS;
        long long b1 = b0 + static_cast<long long>(n) / SAMPLES_PER_MS;
        block_starts.push_back(b0);
        block_sizes.push_back(n);
        time.advance(cost(b0));
        check();
        std::vector<whisper::Segment> segs;
        for (const Speech& s : speech)
            if (s.start >= b0 && s.start < b1)
                segs.push_back(segment({{(s.start - b0) / 1000.0, (std::min(s.end, b1) - b0) / 1000.0, s.text}}));
        return segs;
    }

    // Runs the worker's thread body here until stop_when says so.
    void run(SpeechAudioSource* audio_ptr, std::unique_ptr<SpeechAudioSource> audio_owned = nullptr) {
        auto model = std::make_shared<ScriptedModel>(
            [this](const float* a, std::size_t n) { return answer(a, n); });
        SpeechBackends b;
        b.load_model = [&](const std::string&, const StatusFn&, const StopFn&) {
            return LoadedSpeechModel{model, model_device};
        };
        auto owned = std::make_shared<std::unique_ptr<SpeechAudioSource>>(std::move(audio_owned));
        b.open_audio = [audio_ptr, owned](const std::string&) -> std::unique_ptr<SpeechAudioSource> {
            if (*owned) return std::move(*owned);
            return std::make_unique<Borrowed>(audio_ptr);
        };
        b.monotonic = [this] { return time.wall / 1000.0; };
        b.sleep = [&](int ms, const StopFn&) {
            sleeps.push_back(ms);
            time.advance(ms);
            check();
        };
        auto tr = [this](const std::vector<std::string>& texts, const CancelTest&) {
            translated.push_back(texts);
            if (translate) return translate(texts);
            TranslationResult r;
            for (const auto& t : texts) r.push_back("번역 " + t);
            return r;
        };
        SpeechSubtitler worker("/v/video.mkv", [this] { return static_cast<long long>(time.play); },
                               [this] { return time.rate; }, tr, "small", "ja", b);
        self_ = &worker;
        QObject::connect(&worker, &SpeechSubtitler::cues, [this](const Subtitle& c) { batches.push_back(c); });
        QObject::connect(&worker, &SpeechSubtitler::status, [this](const QString& s) { statuses << s; });
        QObject::connect(&worker, &SpeechSubtitler::failed, [this](const QString& s) { failures << s; });
        QObject::connect(&worker, &SpeechSubtitler::completed, [this] {
            ++completed;
            completed_at_play.push_back(time.play);
        });
        worker.run();
        self_ = nullptr;
    }

private:
    struct Borrowed : SpeechAudioSource {
        explicit Borrowed(SpeechAudioSource* a) : a(a) {}
        void seek(long long ms) override { a->seek(ms); }
        std::pair<std::vector<float>, bool> read(std::size_t n) override { return a->read(n); }
        std::optional<long long> jump_ms() const override { return a->jump_ms(); }
        bool damaged() const override { return a->damaged(); }
        void close() override { a->close(); }
        SpeechAudioSource* a;
    };
    void check() {
        if (self_ && stop_when && stop_when(*this)) self_->stop();
        // A runaway loop is a failure, not a hang.
        if (self_ && sleeps.size() > 20000) self_->stop();
    }
    SpeechSubtitler* self_ = nullptr;
};

}  // namespace rozodid::test
