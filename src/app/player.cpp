/*
 * Forwards the window's calls to one libVLC media player through the function table from
 * Vlc::api(). create() comes first: it makes the handle that the transport calls pass on without a
 * check of their own; then open() puts a file on it and play() starts it. Two optional helpers
 * take the place of real outputs, one keeping pictures, the other volume and mute. The engine
 * holds raw pointers to both, so they stay members until the player has been released, and what
 * they hand to the GUI thread is behind a mutex or atomic.
 */
#include "app/player.h"

#include "app/vlc_api.h"
#include "speech/speech_host.h"

#include <QByteArray>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace rozodid {

struct Player::MemoryVideo {
    int width = 0, height = 0;
    std::vector<std::uint32_t> drawing;  // the engine draws here
    // Guards `last`, which the display callback writes and last_frame() reads from the GUI thread.
    mutable std::mutex lock;
    VideoFrame last;
};

namespace {

// A sink for "amem": the samples are dropped; the engine keeps time and volume.
void drop_samples(void*, const void*, unsigned, int64_t) {}

}  // namespace

// The silent sink keeps what the engine last applied, since "amem" does not
// report volume and mute back as a real output does.
struct Player::SilentSink {
    // Atomic because the engine may call applied() from a thread of its own while volume() and
    // muted() read on the GUI thread.
    std::atomic<int> volume{100};
    std::atomic<bool> mute{false};
    static void applied(void* opaque, float volume, bool mute) {
        auto* sink = static_cast<SilentSink*>(opaque);
        // The engine gives a factor where 1.0 is 100 percent, so 0.5 becomes 50. It is rounded,
        // not cut off: 28.9999 gives 29.
        sink->volume = static_cast<int>(std::lround(volume * 100.0f));
        sink->mute = mute;
    }
};

namespace {

}  // namespace

// Makes no engine; player_ stays null until create(). Defined here, like the destructor, because
// the unique_ptr members need the full MemoryVideo and SilentSink types, which the header only
// declares.
Player::Player() = default;

// The player goes before the instance it was made from. This body runs before the members are
// destroyed, so the picture buffer and the silent sink still exist while the engine shuts down.
Player::~Player() {
    if (!Vlc::loaded()) return;
    const auto& vlc = Vlc::api();
    if (player_) vlc.libvlc_media_player_release(player_);  // stops it: no picture arrives later
    if (instance_) vlc.libvlc_release(instance_);
}

void Player::create(const QStringList& args) {
    if (!Vlc::loaded()) {
        std::string error;
        if (!Vlc::load(&error)) throw std::runtime_error(error);
    }
    const auto& vlc = Vlc::api();
    // argv points into these byte arrays, so they have to live until libvlc_new() returns.
    std::vector<QByteArray> storage;
    std::vector<const char*> argv;
    for (const QString& a : args) storage.push_back(a.toUtf8());
    for (const QByteArray& a : storage) argv.push_back(a.constData());
    instance_ = vlc.libvlc_new(static_cast<int>(argv.size()), argv.data());
    if (instance_) player_ = vlc.libvlc_media_player_new(instance_);
    // When only the player could not be made, instance_ stays set and the destructor releases it.
    if (!instance_ || !player_) throw std::runtime_error("VLC 인스턴스/플레이어 생성 실패");
    if (args.contains(QStringLiteral("--vout=dummy"))) bind_windows_ = false;
    if (args.contains(QStringLiteral("--aout=amem"))) {
        silent_sink_ = std::make_unique<SilentSink>();
        // The sink is made first, since the pointer registered here is also what applied()
        // receives as `opaque`. Of the audio callbacks only the play one is given; the other four
        // are optional.
        vlc.libvlc_audio_set_callbacks(player_, drop_samples, nullptr, nullptr, nullptr, nullptr, silent_sink_.get());
        vlc.libvlc_audio_set_volume_callback(player_, &SilentSink::applied);
        vlc.libvlc_audio_set_format(player_, "S16N", 48000, 2);
        // Makes the output now, as the player does at its creation, so the
        // volume is kept before the first file plays.
        vlc.libvlc_audio_output_set(player_, "amem");
    }
}

bool Player::open(const QString& path, const std::vector<std::string>& subtitles, long long start_ms) {
    const auto& vlc = Vlc::api();
    libvlc_media_t* media = vlc.libvlc_media_new_path(instance_, path.toUtf8().constData());
    if (!media) return false;  // out of memory in the engine
    // The option takes seconds: 90500 ms becomes ":start-time=90.500". QString::number() writes a
    // point in every locale.
    if (start_ms > 0)
        vlc.libvlc_media_add_option(
            media, (":start-time=" + QString::number(static_cast<double>(start_ms) / 1000.0, 'f', 3)).toUtf8().constData());
    if (!subtitles.empty()) {
        vlc.libvlc_media_add_option(media, ":no-sub-autodetect-file");
        unsigned priority = 4;  // the highest; the first file is the one selected
        for (const std::string& sub : subtitles) {
            const auto uri = file_uri(sub);
            if (uri) vlc.libvlc_media_slaves_add(media, libvlc_media_slave_type_subtitle, priority, uri->c_str());
            // Five files get 4, 3, 2, 1 and 0, and a sixth gets 0 again; without the check the
            // unsigned value would wrap to a huge number. A path without a URI is skipped but
            // still uses up its step.
            if (priority > 0) --priority;
        }
    }
    // The start time and subtitle files are on the media before the player gets it, so they are in
    // place when play() opens it.
    vlc.libvlc_media_player_set_media(player_, media);
    vlc.libvlc_media_release(media);  // the player keeps its own reference
    return true;
}

bool Player::has_media() const {
    const auto& vlc = Vlc::api();
    libvlc_media_t* media = vlc.libvlc_media_player_get_media(player_);
    if (!media) return false;
    vlc.libvlc_media_release(media);  // get_media hands us a reference
    return true;
}

void Player::play() { Vlc::api().libvlc_media_player_play(player_); }
void Player::pause() { Vlc::api().libvlc_media_player_pause(player_); }
void Player::stop() { Vlc::api().libvlc_media_player_stop(player_); }
bool Player::is_playing() const { return Vlc::api().libvlc_media_player_is_playing(player_) != 0; }

PlayerState Player::state() const {
    // There is no default case, so a compiler can warn about an unhandled engine state.
    // NothingSpecial and values not listed end up as idle.
    switch (Vlc::api().libvlc_media_player_get_state(player_)) {
    case libvlc_Opening: return PlayerState::opening;
    case libvlc_Buffering: return PlayerState::buffering;
    case libvlc_Playing: return PlayerState::playing;
    case libvlc_Paused: return PlayerState::paused;
    case libvlc_Stopped: return PlayerState::stopped;
    case libvlc_Ended: return PlayerState::ended;
    case libvlc_Error: return PlayerState::error;
    case libvlc_NothingSpecial: break;
    }
    return PlayerState::idle;
}

long long Player::time() const { return Vlc::api().libvlc_media_player_get_time(player_); }
void Player::set_time(long long ms) { Vlc::api().libvlc_media_player_set_time(player_, ms); }
long long Player::length() const { return Vlc::api().libvlc_media_player_get_length(player_); }
void Player::set_position(float fraction) { Vlc::api().libvlc_media_player_set_position(player_, fraction); }
double Player::rate() const { return Vlc::api().libvlc_media_player_get_rate(player_); }
void Player::set_rate(double rate) { Vlc::api().libvlc_media_player_set_rate(player_, static_cast<float>(rate)); }

void Player::set_volume(int value) {
    // Noted as soon as the engine accepts the value, so volume() need not wait for applied().
    if (Vlc::api().libvlc_audio_set_volume(player_, value) == 0 && silent_sink_) silent_sink_->volume = value;
}
int Player::volume() const {
    if (silent_sink_) return silent_sink_->volume;
    return Vlc::api().libvlc_audio_get_volume(player_);
}
void Player::toggle_mute() {
    if (!silent_sink_) {
        Vlc::api().libvlc_audio_toggle_mute(player_);
        return;
    }
    // The new value comes from the kept flag, because the engine's own toggle would start from a
    // mute state that "amem" does not report.
    const bool mute = !silent_sink_->mute;
    Vlc::api().libvlc_audio_set_mute(player_, mute ? 1 : 0);
    silent_sink_->mute = mute;
}
void Player::set_mute(bool mute) {
    Vlc::api().libvlc_audio_set_mute(player_, mute ? 1 : 0);
    if (silent_sink_) silent_sink_->mute = mute;
}
bool Player::muted() const {
    if (silent_sink_) return silent_sink_->mute;
    // The engine answers -1 when the state is unknown, which counts as not muted here.
    return Vlc::api().libvlc_audio_get_mute(player_) == 1;
}

void Player::bind_window(std::uintptr_t handle) {
    const auto& vlc = Vlc::api();
    if (!bind_windows_) return;
#if defined(_WIN32)
    vlc.libvlc_media_player_set_hwnd(player_, reinterpret_cast<void*>(handle));
#elif defined(__APPLE__)
    vlc.libvlc_media_player_set_nsobject(player_, reinterpret_cast<void*>(handle));
#else
    // X11 window ids fit in 32 bits, so the cast loses nothing.
    vlc.libvlc_media_player_set_xwindow(player_, static_cast<uint32_t>(handle));
#endif
    // May fail harmlessly.
    vlc.libvlc_video_set_mouse_input(player_, 0);
    vlc.libvlc_video_set_key_input(player_, 0);
}

void Player::draw_into_memory(int width, int height) {
    const auto& vlc = Vlc::api();
    bind_windows_ = false;
    memory_video_ = std::make_unique<MemoryVideo>();
    memory_video_->width = width;
    memory_video_->height = height;
    // Sized before the engine learns of it, one 32-bit value per pixel: 640 x 360 needs 230400.
    // The cast makes the product a size_t instead of an int.
    memory_video_->drawing.assign(static_cast<std::size_t>(width) * height, 0);
    auto display = [](void* opaque, void*) {
        auto* video = static_cast<MemoryVideo*>(opaque);
        std::lock_guard<std::mutex> guard(video->lock);
        video->last.width = video->width;
        video->last.height = video->height;
        // Copies the finished picture under the lock, so last_frame() gets a whole one even while
        // the engine draws the next into `drawing`.
        video->last.pixels = video->drawing;
        ++video->last.number;
    };
    auto lock = [](void* opaque, void** planes) -> void* {
        planes[0] = static_cast<MemoryVideo*>(opaque)->drawing.data();
        return nullptr;
    };
    vlc.libvlc_video_set_callbacks(player_, lock, nullptr, display, memory_video_.get());
    // The last argument is the row length in bytes, without padding: a width of 640 gives 2560. It
    // must match the layout of `drawing`, or rows would shift or run past its end.
    vlc.libvlc_video_set_format(player_, "RV32", static_cast<unsigned>(width), static_cast<unsigned>(height),
                                static_cast<unsigned>(width) * 4);
}

VideoFrame Player::last_frame() const {
    if (!memory_video_) return {};
    std::lock_guard<std::mutex> guard(memory_video_->lock);
    return memory_video_->last;
}

std::vector<MediaTrack> Player::tracks_of(int type) const {
    const auto& vlc = Vlc::api();
    std::vector<MediaTrack> out;
    libvlc_media_t* media = vlc.libvlc_media_player_get_media(player_);
    if (!media) return out;
    libvlc_media_track_t** tracks = nullptr;
    const unsigned n = vlc.libvlc_media_tracks_get(media, &tracks);
    // Strings are copied into MediaTrack before the engine's array is released below; a null
    // language or description becomes an empty string.
    for (unsigned i = 0; i < n; ++i)
        if (tracks[i]->i_type == type)
            out.push_back({tracks[i]->i_id, tracks[i]->psz_language ? tracks[i]->psz_language : "",
                           tracks[i]->psz_description ? tracks[i]->psz_description : ""});
    if (tracks) vlc.libvlc_media_tracks_release(tracks, n);
    vlc.libvlc_media_release(media);
    return out;
}

std::vector<MediaTrack> Player::audio_tracks() const { return tracks_of(libvlc_track_audio); }
std::vector<MediaTrack> Player::subtitle_tracks() const { return tracks_of(libvlc_track_text); }
int Player::audio_track() const { return Vlc::api().libvlc_audio_get_track(player_); }
void Player::set_audio_track(int id) { Vlc::api().libvlc_audio_set_track(player_, id); }
void Player::set_subtitle_track(int id) { Vlc::api().libvlc_video_set_spu(player_, id); }
// The engine counts in microseconds: 1500000 reads as 1500 ms, and setting -250 ms sends -250000.
long long Player::subtitle_delay_ms() const { return Vlc::api().libvlc_video_get_spu_delay(player_) / 1000; }
void Player::set_subtitle_delay_ms(long long ms) { Vlc::api().libvlc_video_set_spu_delay(player_, ms * 1000); }

int Player::subtitle_track() const { return Vlc::api().libvlc_video_get_spu(player_); }
int Player::subtitle_track_count() const { return Vlc::api().libvlc_video_get_spu_count(player_); }

// The returned functions hold the handle and table as they are now. They must not be called once
// this Player is gone, and a set taken before create() keeps throwing even after it.
SubtitleEngineCalls Player::subtitle_calls() const {
    libvlc_media_player_t* player = player_;
    const VlcApi* vlc = Vlc::loaded() ? &Vlc::api() : nullptr;
    auto need = [=](auto fn, const char* name) {
        if (!player || !vlc || !fn) throw std::runtime_error(std::string(name) + ": 재생 엔진이 없습니다");
    };
    SubtitleEngineCalls calls;
    calls.set_subtitle_file = [=](const std::string& path) {
        // The conditional keeps a null table from being read before need() can throw.
        need(vlc ? vlc->libvlc_video_set_subtitle_file : nullptr, "libvlc_video_set_subtitle_file");
        return vlc->libvlc_video_set_subtitle_file(player, path.c_str());
    };
    // Left unset when the loaded library lacks this function, so its absence shows without a call.
    if (vlc && vlc->libvlc_media_player_add_slave)
        calls.add_slave = [=](const std::string& uri) {
            need(vlc->libvlc_media_player_add_slave, "libvlc_media_player_add_slave");
            vlc->libvlc_media_player_add_slave(player, libvlc_media_slave_type_subtitle, uri.c_str(), true);
        };
    calls.set_spu = [=](int track) {
        need(vlc ? vlc->libvlc_video_set_spu : nullptr, "libvlc_video_set_spu");
        vlc->libvlc_video_set_spu(player, track);
    };
    return calls;
}

// The captions name the overlay's options without the engine's header.
static_assert(unsigned{marquee_Enable} == unsigned{libvlc_marquee_Enable} &&
              unsigned{marquee_Text} == unsigned{libvlc_marquee_Text} &&
              unsigned{marquee_Color} == unsigned{libvlc_marquee_Color} &&
              unsigned{marquee_Position} == unsigned{libvlc_marquee_Position} &&
              unsigned{marquee_Size} == unsigned{libvlc_marquee_Size} && unsigned{marquee_Y} == unsigned{libvlc_marquee_Y});

// Turns a null handle into an exception, which OnScreenDisplay catches and logs, instead of
// passing it to the engine.
static void need_player(libvlc_media_player_t* player) {
    if (!player) throw std::runtime_error("marquee: 재생 엔진이 없습니다");
}

void Player::set_marquee_int(unsigned option, int value) {
    need_player(player_);
    Vlc::api().libvlc_video_set_marquee_int(player_, option, value);
}

void Player::set_marquee_string(unsigned option, const std::string& text) {
    need_player(player_);
    Vlc::api().libvlc_video_set_marquee_string(player_, option, text.c_str());
}

int Player::marquee_int(unsigned option) const {
    need_player(player_);
    return Vlc::api().libvlc_video_get_marquee_int(player_, option);
}

std::string Player::marquee_string(unsigned option) const {
    need_player(player_);
    char* text = Vlc::api().libvlc_video_get_marquee_string(player_, option);
    std::string out = text ? text : "";
    // The engine allocated this string, so it goes back through libvlc_free() once `out` holds a
    // copy.
    if (text) Vlc::api().libvlc_free(text);
    return out;
}

int Player::video_height() const {
    if (!player_) return 0;
    unsigned width = 0, height = 0;
    // A nonzero result means the engine has no size to give, so the height is reported as 0.
    if (Vlc::api().libvlc_video_get_size(player_, 0, &width, &height) != 0) return 0;
    return static_cast<int>(height);
}

}  // namespace rozodid
