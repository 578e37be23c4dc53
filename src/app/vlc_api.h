// libVLC, loaded at run time into a table of functions.
//
// This is the one place that includes <vlc/vlc.h>; everything else reaches the
// engine through Vlc::api(). Loading at run time lets a missing engine reach
// the start-up message box instead of keeping the process from starting.
// ROZODID_LIBVLC names another library; VLC_PLUGIN_PATH another plug-in folder.
#pragma once

#include <vlc/vlc.h>

#include <string>

namespace rozodid {

#define ROZODID_VLC_FUNCTIONS(X)            \
    X(libvlc_new)                           \
    X(libvlc_release)                       \
    X(libvlc_errmsg)                        \
    X(libvlc_get_version)                   \
    X(libvlc_media_new_path)                \
    X(libvlc_media_release)                 \
    X(libvlc_media_player_new)              \
    X(libvlc_media_player_release)          \
    X(libvlc_media_player_set_media)        \
    X(libvlc_media_player_get_media)        \
    X(libvlc_media_player_play)             \
    X(libvlc_media_player_pause)            \
    X(libvlc_media_player_set_pause)        \
    X(libvlc_media_player_stop)             \
    X(libvlc_media_player_is_playing)       \
    X(libvlc_media_player_get_state)        \
    X(libvlc_media_player_get_time)         \
    X(libvlc_media_player_set_time)         \
    X(libvlc_media_player_get_length)       \
    X(libvlc_media_player_get_position)     \
    X(libvlc_media_player_set_position)     \
    X(libvlc_media_player_get_rate)         \
    X(libvlc_media_player_set_rate)         \
    X(libvlc_media_player_set_xwindow)      \
    X(libvlc_media_player_set_hwnd)         \
    X(libvlc_media_player_set_nsobject)     \
    X(libvlc_media_player_add_slave)        \
    X(libvlc_video_set_mouse_input)         \
    X(libvlc_video_set_key_input)           \
    X(libvlc_video_set_subtitle_file)       \
    X(libvlc_video_get_spu)                 \
    X(libvlc_video_get_spu_count)           \
    X(libvlc_video_set_spu)                 \
    X(libvlc_video_get_spu_description)     \
    X(libvlc_track_description_list_release) \
    X(libvlc_video_set_marquee_int)         \
    X(libvlc_video_set_marquee_string)      \
    X(libvlc_video_get_marquee_int)         \
    X(libvlc_video_get_marquee_string)      \
    X(libvlc_video_get_size)                \
    X(libvlc_free)                          \
    X(libvlc_audio_set_volume)              \
    X(libvlc_audio_get_volume)              \
    X(libvlc_audio_get_mute)                \
    X(libvlc_audio_set_mute)                \
    X(libvlc_audio_toggle_mute)             \
    X(libvlc_audio_set_callbacks)           \
    X(libvlc_audio_set_format)              \
    X(libvlc_audio_set_volume_callback)     \
    X(libvlc_audio_output_set)              \
    X(libvlc_video_set_callbacks)           \
    X(libvlc_video_set_format)              \
    X(libvlc_media_add_option)              \
    X(libvlc_media_slaves_add)              \
    X(libvlc_media_tracks_get)              \
    X(libvlc_media_tracks_release)          \
    X(libvlc_audio_get_track)               \
    X(libvlc_audio_set_track)               \
    X(libvlc_video_get_spu_delay)           \
    X(libvlc_video_set_spu_delay)

// Some calls the player relies on are marked deprecated in libVLC 3 but are
// still the documented way to do their job there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
struct VlcApi {
#define ROZODID_VLC_MEMBER(name) decltype(&::name) name = nullptr;
    ROZODID_VLC_FUNCTIONS(ROZODID_VLC_MEMBER)
#undef ROZODID_VLC_MEMBER
};
#pragma GCC diagnostic pop

class Vlc {
public:
    // Loads the library once; false with `error` set when it or a function is missing.
    static bool load(std::string* error);
    static bool loaded();
    // The loaded table; only valid after load() succeeded.
    static const VlcApi& api();
    // The library that load() tries: $ROZODID_LIBVLC, else the platform's name.
    static std::string library_name();
};

}  // namespace rozodid
