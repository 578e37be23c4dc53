// SpeechAudio: a video's audio from any position, as mono float samples at
// WHISPER_RATE, with one promise: the first sample of every read belongs to
// the time where the previous seek or read ended. Frames before that time are
// dropped, short gaps are filled with silence, timestamps that jump back are
// re-based, long holes end the read with `jump_ms()` set, and runs of decoding
// errors are passed over until MAX_ERRORS in a row mark the audio damaged.
//
// The timeline is seconds from the start of the media as the player counts it
// (a frame's presentation time minus the container's start time).
//
// One reader belongs to one thread; nothing inside is locked.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVStream;
struct AVFrame;
struct AVPacket;
struct SwrContext;

#include "speech/speech_constants.h"

namespace rozodid {

// An error reported by the FFmpeg libraries; `code` is the AVERROR value.
class AvError : public std::runtime_error {
public:
    AvError(int code, const std::string& what);
    int code() const { return code_; }

private:
    int code_;
};

// FFmpeg's description of an AVERROR code.
std::string av_error_text(int code);

class SpeechAudio {
public:
    static constexpr double MAX_HOLE_SEC = 30;
    static constexpr int MAX_ERRORS = 50;

    // Opens `path` (UTF-8) and picks its audio stream: the first one tagged
    // "jpn" or "ja", else the first. Throws std::runtime_error with
    // "이 영상에는 오디오 트랙이 없습니다" when there is none, AvError when the
    // file cannot be opened.
    explicit SpeechAudio(const std::string& path);
    ~SpeechAudio();
    SpeechAudio(const SpeechAudio&) = delete;
    SpeechAudio& operator=(const SpeechAudio&) = delete;

    void close();

    // Moves to `ms` on the timeline: a container seek to a key point at or
    // before it with the decoder flushed; the next read drops what comes
    // before. Must precede the first read. Throws AvError when it fails.
    void seek(long long ms);

    // At least `samples` samples unless the audio ends first (more when the
    // last frame runs over: frames are taken whole). `second` is the end flag:
    // nothing more from this position (end of stream, a hole, or damage).
    std::pair<std::vector<float>, bool> read(std::size_t samples);

    // Where audio resumes after a long hole that ended the last read.
    std::optional<long long> jump_ms() const { return jump_ms_; }
    // A read ended after MAX_ERRORS decoding errors in a row; never cleared.
    bool damaged() const { return damaged_; }
    double start_time() const { return start_time_; }
    // Length of the timeline as the container states it; none when unknown.
    std::optional<double> duration_sec() const;
    // Timeline position of the next sample a read returns.
    double next_time() const { return next_time_; }
    // Index of the decoded stream in the container.
    int stream_index() const;
    // Number of resamplers made so far (one per input form after each seek).
    int resamplers_made() const { return resamplers_made_; }

private:
    enum class Next { Frame, End, Error };
    Next next_frame(int& error);
    std::vector<float> _resample(const AVFrame* frame);

    AVFormatContext* container_ = nullptr;
    AVStream* stream_ = nullptr;
    AVCodecContext* decoder_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    SwrContext* resampler_ = nullptr;
    std::optional<std::string> resampler_key_;
    int resamplers_made_ = 0;

    double start_time_ = 0;
    double offset_ = 0;
    bool settled_ = false;
    bool pass_open_ = false;  // a decoding pass exists (after the first seek)
    bool draining_ = false;   // the demuxer ended; the decoder gives its last frames
    double next_time_ = 0.0;
    std::optional<long long> jump_ms_;
    bool damaged_ = false;
};

}  // namespace rozodid
