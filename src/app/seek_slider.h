// The seek slider: a click on the bar puts the handle under the pointer and
// holds it there (so the usual press, move and release signals seek) instead
// of stepping a page, and hovering shows the time under the pointer as its
// tooltip. GUI thread.
#pragma once

#include <QSlider>
#include <functional>

namespace rozodid {

class SeekSlider : public QSlider {
    Q_OBJECT
public:
    // `length_ms` tells the playing file's length (0 or less: none known).
    explicit SeekSlider(std::function<long long()> length_ms, QWidget* parent = nullptr);

    // The value under a point of the widget.
    int value_at(const QPoint& pos) const;
    // The time under a point ("" when no length is known).
    QString time_at(const QPoint& pos) const;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    std::function<long long()> length_ms_;
};

}  // namespace rozodid
