/*
 * Turns pointer positions on a horizontal slider into slider values and playback times. Pressing
 * and hovering both go through value_at, so the handle lands at the value whose time the tooltip
 * showed. Each handler passes the event on to QSlider last, which keeps the usual dragging and
 * signals.
 */
#include "app/seek_slider.h"

#include "app/transport_rules.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

namespace rozodid {

SeekSlider::SeekSlider(std::function<long long()> length_ms, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), length_ms_(std::move(length_ms)) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would show
    // no time.
    setMouseTracking(true);
}

int SeekSlider::value_at(const QPoint& pos) const {
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // A value sits at the handle's centre, which can't get closer to the groove's ends than half a
    // handle. With a groove at 0, 200 wide, and a handle of 10, the centre travels from 5 over 190
    // pixels to 195.
    const int start = groove.x() + handle.width() / 2;
    return minimum() + seek_value_at(pos.x(), start, groove.width() - handle.width(), maximum() - minimum());
}

QString SeekSlider::time_at(const QPoint& pos) const {
    // Calling an empty std::function would throw, so a missing callback counts as length 0.
    const long long length = length_ms_ ? length_ms_() : 0;
    if (length <= 0) return {};
    return fmt_time(seek_preview_ms(length, value_at(pos)));
}

void SeekSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        QStyleOptionSlider opt;
        initStyleOption(&opt);
        const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
        // Off the handle: move it under the pointer first, so the press below
        // takes hold of it rather than stepping a page.
        if (!handle.contains(event->position().toPoint())) setValue(value_at(event->position().toPoint()));
    }
    QSlider::mousePressEvent(event);
}

void SeekSlider::mouseMoveEvent(QMouseEvent* event) {
    const QString text = time_at(event->position().toPoint());
    setToolTip(text);
    if (!text.isEmpty())
        QToolTip::showText(event->globalPosition().toPoint(), text, this);
    else
        QToolTip::hideText();
    QSlider::mouseMoveEvent(event);
}

}  // namespace rozodid
