#include "app/player.h"

#include "app/vlc_api.h"
#include "speech/speech_host.h"

#include <QByteArray>
#include <stdexcept>
#include <vector>

namespace rozodid {

Player::~Player() {
    if (!Vlc::loaded()) return;
    const auto& vlc = Vlc::api();
    if (player_) vlc.libvlc_media_player_release(player_);
    if (instance_) vlc.libvlc_release(instance_);
}

void Player::create(const QStringList& args) {
    if (!Vlc::loaded()) {
        std::string error;
        if (!Vlc::load(&error)) throw std::runtime_error(error);
    }
    const auto& vlc = Vlc::api();
    std::vector<QByteArray> storage;
    std::vector<const char*> argv;
    for (const QString& a : args) storage.push_back(a.toUtf8());
    for (const QByteArray& a : storage) argv.push_back(a.constData());
    instance_ = vlc.libvlc_new(static_cast<int>(argv.size()), argv.data());
    if (instance_) player_ = vlc.libvlc_media_player_new(instance_);
    if (!instance_ || !player_) throw std::runtime_error("VLC 인스턴스/플레이어 생성 실패");
}

bool Player::open(const QString& path) {
    const auto& vlc = Vlc::api();
    libvlc_media_t* media = vlc.libvlc_media_new_path(instance_, path.toUtf8().constData());
    if (!media) return false;  // out of memory in the engine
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

void Player::set_volume(int value) { Vlc::api().libvlc_audio_set_volume(player_, value); }
int Player::volume() const { return Vlc::api().libvlc_audio_get_volume(player_); }
void Player::toggle_mute() { Vlc::api().libvlc_audio_toggle_mute(player_); }
bool Player::muted() const { return Vlc::api().libvlc_audio_get_mute(player_) == 1; }

void Player::bind_window(std::uintptr_t handle) {
    const auto& vlc = Vlc::api();
#if defined(_WIN32)
    vlc.libvlc_media_player_set_hwnd(player_, reinterpret_cast<void*>(handle));
#elif defined(__APPLE__)
    vlc.libvlc_media_player_set_nsobject(player_, reinterpret_cast<void*>(handle));
#else
    vlc.libvlc_media_player_set_xwindow(player_, static_cast<uint32_t>(handle));
#endif
    // May fail harmlessly.
    vlc.libvlc_video_set_mouse_input(player_, 0);
    vlc.libvlc_video_set_key_input(player_, 0);
}

int Player::subtitle_track() const { return Vlc::api().libvlc_video_get_spu(player_); }
int Player::subtitle_track_count() const { return Vlc::api().libvlc_video_get_spu_count(player_); }

SubtitleEngineCalls Player::subtitle_calls() const {
    libvlc_media_player_t* player = player_;
    const VlcApi* vlc = Vlc::loaded() ? &Vlc::api() : nullptr;
    auto need = [=](auto fn, const char* name) {
        if (!player || !vlc || !fn) throw std::runtime_error(std::string(name) + ": 재생 엔진이 없습니다");
    };
    SubtitleEngineCalls calls;
    calls.set_subtitle_file = [=](const std::string& path) {
        need(vlc ? vlc->libvlc_video_set_subtitle_file : nullptr, "libvlc_video_set_subtitle_file");
        return vlc->libvlc_video_set_subtitle_file(player, path.c_str());
    };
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
    if (text) Vlc::api().libvlc_free(text);
    return out;
}

int Player::video_height() const {
    if (!player_) return 0;
    unsigned width = 0, height = 0;
    if (Vlc::api().libvlc_video_get_size(player_, 0, &width, &height) != 0) return 0;
    return static_cast<int>(height);
}

}  // namespace rozodid
