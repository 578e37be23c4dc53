// The playback engine behind one object: the libVLC instance and its media
// player, created together and released together. This is the only code that
// drives the media player; the window, the subtitle display and later the
// captions call it. GUI thread only, like the engine calls themselves.
#pragma once

#include "subtitles/subtitle_loading.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <string>

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace rozodid {

enum class PlayerState { idle, opening, buffering, playing, paused, stopped, ended, error };

class Player {
public:
    Player() = default;
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Loads the engine library when needed and makes the instance and the
    // media player; throws with a readable message when any of it fails.
    void create(const QStringList& args);
    bool ready() const { return player_ != nullptr; }

    // Media. open() puts a new file on the player (false when the engine
    // could not make the media); has_media() stays true once a file is on.
    bool open(const QString& path);
    bool has_media() const;
    void play();
    void pause();
    void stop();
    bool is_playing() const;
    PlayerState state() const;

    // Times in milliseconds; -1 when the engine knows none yet.
    long long time() const;
    void set_time(long long ms);
    long long length() const;
    void set_position(float fraction);
    double rate() const;
    void set_rate(double rate);

    void set_volume(int value);
    int volume() const;
    void toggle_mute();
    bool muted() const;

    // Draws into the native window; mouse and keys stay with the window.
    void bind_window(std::uintptr_t handle);

    // The subtitle track shown (-1: none) and how many the media has.
    int subtitle_track() const;
    int subtitle_track_count() const;

    // The calls the subtitle loads make (they throw when the engine is absent).
    SubtitleEngineCalls subtitle_calls() const;

    // The engine's text overlay (marquee): option numbers of libvlc_video_marquee_option_t.
    // Setting throws when there is no engine.
    void set_marquee_int(unsigned option, int value);
    void set_marquee_string(unsigned option, const std::string& text);
    int marquee_int(unsigned option) const;
    std::string marquee_string(unsigned option) const;
    // Height in pixels of the first video; 0 when there is none or no size yet.
    int video_height() const;

private:
    libvlc_instance_t* instance_ = nullptr;
    libvlc_media_player_t* player_ = nullptr;
};

}  // namespace rozodid
