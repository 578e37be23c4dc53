/*
 * Builds the VLC option list from three fixed options plus the stored subtitle settings.
 */
#include "app/engine_args.h"

namespace rozodid {

QStringList vlc_args_for(const Config& config) {
    QStringList args{"--no-xlib", "--quiet", "--freetype-font=Malgun Gothic"};
    // Zero counts as unset, while a colour of 0 is passed on.
    if (const auto size = config.integer(keys::SUB_SIZE); size && *size != 0)
        args << QStringLiteral("--freetype-fontsize=%1").arg(*size);
    if (const auto color = config.integer(keys::SUB_COLOR))
        args << QStringLiteral("--freetype-color=%1").arg(*color);
    return args;
}

}  // namespace rozodid
