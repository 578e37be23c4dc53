// The playback engine behind one object: the libVLC instance and its media
// player, created together and released together. This is the only code that
// drives the media player; the window, the subtitle display and later the
// captions call it. GUI thread only, like the engine calls themselves.
#pragma once

#include "subtitles/subtitle_loading.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct libvlc_instance_t;
struct libvlc_media_player_t;

namespace rozodid {

enum class PlayerState { idle, opening, buffering, playing, paused, stopped, ended, error };

// One audio or subtitle track of the playing media, as the engine names it.
struct MediaTrack {
    int id = -1;               // what set_audio_track / set_subtitle_track take
    std::string language;      // as the file marks it ("jpn", "ja"), may be empty
    std::string description;   // the track's title, may be empty
};

// A picture as the engine drew it, subtitles included: RGB32 rows.
struct VideoFrame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    long long number = 0;  // frames drawn so far; 0: none yet
};

class Player {
public:
    Player();
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // Loads the engine library when needed and makes the instance and the
    // media player; throws with a readable message when any of it fails.
    // Outputs named in `args` are kept: with "--vout=dummy" no window is ever
    // bound (binding would replace the output), and "--aout=amem" gets a
    // silent sink, which keeps volume and mute unlike the dummy output.
    void create(const QStringList& args);
    bool ready() const { return player_ != nullptr; }

    // Media. open() puts a new file on the player (false when the engine
    // could not make the media); has_media() stays true once a file is on.
    // With `subtitles` (paths), the engine's own search for subtitle files
    // beside the media is off and these are shown instead, the first selected.
    // `start_ms` > 0 starts the file there instead of at its beginning.
    bool open(const QString& path, const std::vector<std::string>& subtitles = {}, long long start_ms = 0);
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
    void set_mute(bool mute);
    bool muted() const;

    // Draws into the native window; mouse and keys stay with the window.
    // Does nothing after draw_into_memory or when a dummy output was asked for.
    void bind_window(std::uintptr_t handle);
    // Pictures go to memory instead of a window, `width` x `height`; the
    // last one drawn is kept. Call before playing.
    void draw_into_memory(int width, int height);
    VideoFrame last_frame() const;

    // Tracks of the playing media (known once it plays) and the chosen ones.
    std::vector<MediaTrack> audio_tracks() const;
    std::vector<MediaTrack> subtitle_tracks() const;
    int audio_track() const;
    void set_audio_track(int id);
    void set_subtitle_track(int id);  // -1: none
    // How late subtitles are shown, in ms (negative: earlier).
    long long subtitle_delay_ms() const;
    void set_subtitle_delay_ms(long long ms);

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
    struct MemoryVideo;
    struct SilentSink;
    std::vector<MediaTrack> tracks_of(int type) const;

    libvlc_instance_t* instance_ = nullptr;
    libvlc_media_player_t* player_ = nullptr;
    bool bind_windows_ = true;
    std::unique_ptr<MemoryVideo> memory_video_;
    std::unique_ptr<SilentSink> silent_sink_;
};

}  // namespace rozodid
