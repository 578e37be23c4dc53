// The playback engine's arguments, built from the settings. Subtitle size and
// colour reach the engine only at the next start.
#pragma once

#include "base/config.h"

#include <QStringList>

namespace rozodid {

QStringList vlc_args_for(const Config& config);

}  // namespace rozodid
