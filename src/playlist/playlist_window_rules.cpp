/*
 * Places the floating window beside the main one, fixing its size first because the position
 * limits depend on it.
 */
#include "playlist/playlist_window_rules.h"

#include <algorithm>

namespace rozodid {

QRect floating_playlist_geometry(const QRect& main, const QSize& size, const QRect& available,
                                 const QMargins& frame) {
    const QRect inner = available.marginsRemoved(frame);
    const int w = std::max(1, std::min(size.width(), inner.width()));
    const int h = std::max(1, std::min(size.height(), inner.height()));
    int x = main.x() + main.width() + PLAYLIST_WINDOW_GAP;
    int y = main.y();
    // The left limit is applied last, so it wins when both cannot hold. With no frame, a main
    // window ending at 900, a 360 px wide list and a 1200 px wide screen, x goes from 912 to 840.
    x = std::max(inner.left(), std::min(x, inner.left() + inner.width() - w));
    y = std::max(inner.top(), std::min(y, inner.top() + inner.height() - h));
    return QRect(x, y, w, h);
}

}  // namespace rozodid
