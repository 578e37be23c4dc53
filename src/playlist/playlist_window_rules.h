// Where the detached playlist window goes, as a plain function of rectangles.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

namespace rozodid {

// The gap between the main window and the playlist window beside it.
inline constexpr int PLAYLIST_WINDOW_GAP = 12;

// The floating window's geometry (without its frame): 12 px to the right of
// `main` (the main window's geometry without the frame), tops aligned, then
// moved and if need be shrunk so that the window and its `frame` lie inside
// `available`, the usable area of the main window's screen.
QRect floating_playlist_geometry(const QRect& main, const QSize& size, const QRect& available,
                                 const QMargins& frame = {});

}  // namespace rozodid
