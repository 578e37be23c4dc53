// Whether the player holds media: true from the first play_index on, as
// nothing ever takes the media off again.
#pragma once

#include "app/vlc_api.h"

namespace rozodid {

inline bool player_has_media(libvlc_media_player_t* player) {
    const auto& vlc = Vlc::api();
    libvlc_media_t* media = vlc.libvlc_media_player_get_media(player);
    if (!media) return false;
    vlc.libvlc_media_release(media);  // get_media hands us a reference
    return true;
}

}  // namespace rozodid
