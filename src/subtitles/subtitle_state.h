// What the window remembers about the subtitle shown. GUI thread.
#pragma once

#include <QString>

namespace rozodid {

struct SubtitleState {
    QString last_sub_path;  // the file last handed to the engine for this media
    long long delay_ms = 0;  // subtitle timing moved by the keys, for this media only
};

}  // namespace rozodid
