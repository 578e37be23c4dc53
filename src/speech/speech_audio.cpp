/*
 * Decodes one audio stream of a media file with FFmpeg and hands it out as resampled mono floats
 * pinned to a timeline. The constructor opens the container and decoder, but read() refuses to run
 * until seek() has opened a pass. Each read() pulls frames through next_frame(), compares their
 * timestamps with next_time_, then cuts, pads or re-bases before _resample() converts them.
 * next_time_ and offset_ carry over from one read to the next, and seek() resets both. After
 * close() the object can neither seek nor read.
 */
#include "speech/speech_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "base/log.h"

namespace rozodid {

namespace {

// Container timestamps are often rounded (Matroska keeps milliseconds), so
// frames that follow on wobble by a fraction of a millisecond around the due
// time. Taking each wobble as a new anchor would cut or lose a few samples per
// frame and let the samples drift from the timeline by about 1 % over a read;
// deviations this small are taken as seamless instead.
constexpr double JITTER_SEC = 0.01;

}  // namespace

AvError::AvError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    // The fallback keeps the number visible when FFmpeg has no text for the code.
    if (av_strerror(code, buf, sizeof buf) < 0) std::snprintf(buf, sizeof buf, "FFmpeg error %d", code);
    return buf;
}

SpeechAudio::SpeechAudio(const std::string& path) {
    int r = avformat_open_input(&container_, path.c_str(), nullptr, nullptr);
    // Thrown outside the try block: avformat_open_input frees its context on failure, so there is
    // nothing to close yet.
    if (r < 0) throw AvError(r, path + ": " + av_error_text(r));
    try {
        r = avformat_find_stream_info(container_, nullptr);
        if (r < 0) throw AvError(r, path + ": " + av_error_text(r));
        AVStream* first = nullptr;
        for (unsigned i = 0; i < container_->nb_streams; ++i) {
            AVStream* st = container_->streams[i];
            if (st->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
            if (!first) first = st;
            const AVDictionaryEntry* lang = av_dict_get(st->metadata, "language", nullptr, 0);
            const std::string tag = lang && lang->value ? lang->value : "";
            // The tag must match exactly, so "ja-JP" does not count and the choice falls back to
            // the first audio stream.
            if (tag == "jpn" || tag == "ja") {
                stream_ = st;
                break;
            }
        }
        if (!stream_) stream_ = first;
        if (!stream_) throw std::runtime_error("이 영상에는 오디오 트랙이 없습니다");
        // Only the chosen stream is demuxed.
        for (unsigned i = 0; i < container_->nb_streams; ++i)
            if (container_->streams[i] != stream_) container_->streams[i]->discard = AVDISCARD_ALL;

        const AVCodec* codec = avcodec_find_decoder(stream_->codecpar->codec_id);
        if (!codec)
            throw AvError(AVERROR_DECODER_NOT_FOUND, path + ": " + av_error_text(AVERROR_DECODER_NOT_FOUND));
        decoder_ = avcodec_alloc_context3(codec);
        if (!decoder_) throw AvError(AVERROR(ENOMEM), av_error_text(AVERROR(ENOMEM)));
        r = avcodec_parameters_to_context(decoder_, stream_->codecpar);
        if (r < 0) throw AvError(r, path + ": " + av_error_text(r));
        // Gives the decoder the unit of packet timestamps, which it needs to shift a frame's time
        // when it trims samples.
        decoder_->pkt_timebase = stream_->time_base;
        r = avcodec_open2(decoder_, codec, nullptr);
        if (r < 0) throw AvError(r, path + ": " + av_error_text(r));
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        if (!frame_ || !packet_) throw AvError(AVERROR(ENOMEM), av_error_text(AVERROR(ENOMEM)));
    } catch (...) {
        // The destructor does not run when a constructor throws, so whatever was allocated so far
        // is released here.
        close();
        throw;
    }
    // The container counts in microseconds: a start_time of 1400000 becomes 1.4 s. An unknown
    // start counts as 0.
    start_time_ = container_->start_time == AV_NOPTS_VALUE ? 0.0 : container_->start_time / 1000000.0;
    offset_ = start_time_;
}

SpeechAudio::~SpeechAudio() { close(); }

// May run more than once, since the FFmpeg free functions null the pointers they are given.
// stream_ belongs to the container and is only forgotten; clearing pass_open_ makes a later read()
// throw instead of using freed state.
void SpeechAudio::close() {
    swr_free(&resampler_);
    resampler_key_.reset();
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&decoder_);
    if (container_) avformat_close_input(&container_);
    stream_ = nullptr;
    pass_open_ = false;
}

std::optional<double> SpeechAudio::duration_sec() const {
    if (!container_ || container_->duration == AV_NOPTS_VALUE || container_->duration <= 0) return std::nullopt;
    return container_->duration / 1000000.0;
}

int SpeechAudio::stream_index() const { return stream_ ? stream_->index : -1; }

void SpeechAudio::seek(long long ms) {
    if (!container_) throw std::logic_error("SpeechAudio: seek after close");
    next_time_ = static_cast<double>(ms) / 1000.0;
    jump_ms_.reset();
    resampler_key_.reset();
    swr_free(&resampler_);
    // Drops any re-basing done during the previous pass, so the target below is computed from the
    // container's own clock.
    offset_ = start_time_;
    settled_ = false;
    // Stream index -1 makes the seek use microseconds. With ms = 90000 and a start time of 1.4 s
    // the target is 91400000.
    const auto target = static_cast<int64_t>((next_time_ + offset_) * 1000000.0);
    const int r = av_seek_frame(container_, -1, target, AVSEEK_FLAG_BACKWARD);
    if (r < 0) throw AvError(r, "seek to " + std::to_string(target) + " us: " + av_error_text(r));
    // Frames still held from the old position would otherwise come out first, with timestamps that
    // do not fit the new one.
    avcodec_flush_buffers(decoder_);
    draining_ = false;
    pass_open_ = true;
}

// Asks the decoder for a frame first and feeds it a packet only when it reports EAGAIN, since one
// packet may give several frames or none. An error leaves the pass usable, so the caller may
// simply call again.
SpeechAudio::Next SpeechAudio::next_frame(int& error) {
    for (;;) {
        int r = avcodec_receive_frame(decoder_, frame_);
        if (r >= 0) return Next::Frame;
        if (r == AVERROR_EOF) return Next::End;
        if (r != AVERROR(EAGAIN)) {
            error = r;
            return Next::Error;
        }
        if (draining_) return Next::End;
        r = av_read_frame(container_, packet_);
        if (r == AVERROR_EOF) {
            draining_ = true;
            // A null packet tells the decoder that input has ended, so it gives out the frames it
            // still holds before reporting EOF.
            avcodec_send_packet(decoder_, nullptr);
            continue;
        }
        if (r < 0) {
            error = r;
            return Next::Error;
        }
        if (packet_->stream_index != stream_->index) {
            av_packet_unref(packet_);
            continue;
        }
        r = avcodec_send_packet(decoder_, packet_);
        // The decoder keeps its own reference to the data, so ours is released whether or not the
        // packet was accepted.
        av_packet_unref(packet_);
        // The packet is dropped; reading goes on with the next one.
        if (r < 0 && r != AVERROR(EAGAIN)) {
            error = r;
            return Next::Error;
        }
    }
}

std::vector<float> SpeechAudio::_resample(const AVFrame* frame) {
    AVChannelLayout layout{};
    // A frame without a usable layout gets the default one for its channel count, or mono when
    // even the count is missing.
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels == 0) {
        const int channels = frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : 1;
        av_channel_layout_default(&layout, channels);
    } else if (av_channel_layout_copy(&layout, &frame->ch_layout) < 0) {
        throw AvError(AVERROR(ENOMEM), av_error_text(AVERROR(ENOMEM)));
    }
    char layout_name[128] = {};
    av_channel_layout_describe(&layout, layout_name, sizeof layout_name);
    const char* format_name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame->format));
    // The key looks like "fltp|stereo|48000"; a change in any part means the current resampler no
    // longer fits the input.
    const std::string key = std::string(format_name ? format_name : "?") + "|" + layout_name + "|" +
                            std::to_string(frame->sample_rate);
    if (!resampler_ || resampler_key_ != key) {
        // A new input form (or a seek) starts a fresh resampler; the old one's
        // few buffered samples are not drained.
        swr_free(&resampler_);
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        int r = swr_alloc_set_opts2(&resampler_, &mono, AV_SAMPLE_FMT_FLT, WHISPER_RATE, &layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
        if (r >= 0) r = swr_init(resampler_);
        if (r < 0) {
            av_channel_layout_uninit(&layout);
            swr_free(&resampler_);
            throw AvError(r, "resampler: " + av_error_text(r));
        }
        resampler_key_ = key;
        ++resamplers_made_;
    }
    av_channel_layout_uninit(&layout);
    // An upper bound that includes samples buffered inside the resampler. The real count varies by
    // frame: 1024 samples at 48 kHz make 341.33 at 16 kHz, and the fraction is carried over. Hence
    // the resize to n.
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    std::vector<float> out(static_cast<std::size_t>(std::max(room, 0)));
    auto* dst = reinterpret_cast<uint8_t*>(out.data());
    const int n = swr_convert(resampler_, &dst, room, const_cast<const uint8_t**>(frame->extended_data),
                              frame->nb_samples);
    if (n < 0) throw AvError(n, "resampler: " + av_error_text(n));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Collects whole frames until enough samples are gathered, counting inserted silence as well.
// jump_ms_ is not cleared here but by the next seek().
std::pair<std::vector<float>, bool> SpeechAudio::read(std::size_t samples) {
    if (!pass_open_) throw std::logic_error("SpeechAudio: read before seek");
    std::vector<std::vector<float>> blocks;
    std::size_t got = 0;
    bool eof = false;
    int errors = 0;
    const double time_base = av_q2d(stream_->time_base);
    while (got < samples) {
        int error = 0;
        const Next next = next_frame(error);
        if (next == Next::End) {
            eof = true;
            break;
        }
        if (next == Next::Error) {
            ++errors;
            log_warning("오디오 디코드 오류(%d): %s", errors, av_error_text(error));
            if (errors >= MAX_ERRORS) {
                damaged_ = true;
                eof = true;
                break;
            }
            continue;
        }
        // Only consecutive errors count; one decoded frame starts the tally again.
        errors = 0;
        std::size_t cut = 0;
        const double rate = frame_->sample_rate;
        const int count = frame_->nb_samples;
        if (rate <= 0 || count <= 0) continue;
        // A frame without a timestamp is taken to follow directly on the previous one.
        if (frame_->pts != AV_NOPTS_VALUE) {
            double now = static_cast<double>(frame_->pts) * time_base - offset_;
            double late = next_time_ - now;
            // Before the first accepted frame, lateness is normal because the seek lands on an
            // earlier key point. Afterwards more than 1 s means the clock jumped: due at 100 s but
            // stamped 40 s, offset_ drops by 60, so this frame and its successors line up again.
            if (settled_ && late > 1) {
                // The stream's clock jumped back: re-base so this frame follows on.
                offset_ -= late;
                now = next_time_;
                late = 0;
            } else if (settled_ && std::fabs(late) <= JITTER_SEC) {
                now = next_time_;
                late = 0;
            }
            if (late * rate >= count) continue;  // wholly before the due time
            if (late > 0) {
                // Counted in output samples because the cut happens after resampling. At 16 kHz, a
                // frame 0.015 s late loses 240 samples.
                cut = static_cast<std::size_t>(late * WHISPER_RATE);
            } else if (-late >= MAX_HOLE_SEC) {
                // next_time_ stays at the start of the hole and this frame is not returned;
                // seeking to jump_ms_ gets it back. Rounding down to whole milliseconds keeps that
                // target at or before the frame's start.
                jump_ms_ = static_cast<long long>(now * 1000);
                eof = true;
                break;
            } else if (-late > 0.01) {
                // A gap of 0.5 s becomes 8000 zeros at 16 kHz, keeping later samples at their
                // proper time.
                const auto silence = static_cast<std::size_t>(-late * WHISPER_RATE);
                blocks.emplace_back(silence, 0.0f);
                got += silence;
            }
            // Set to the frame's own start, even when its head is cut, so that adding the full
            // frame length below gives its true end.
            next_time_ = now;
        }
        settled_ = true;
        next_time_ += count / rate;
        std::vector<float> out = _resample(frame_);
        av_frame_unref(frame_);
        // The resampler may hold samples back and return fewer than the cut, hence the limit.
        if (cut > 0) out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(cut, out.size())));
        got += out.size();
        blocks.push_back(std::move(out));
    }
    std::vector<float> all;
    all.reserve(got);
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    return {std::move(all), eof};
}

}  // namespace rozodid
