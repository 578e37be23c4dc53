#include "subtitles/subtitle_style_dialog.h"

#include <QColorDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <algorithm>

namespace rozodid {

SubtitleStyleDialog::SubtitleStyleDialog(int size_px, int color, QWidget* parent) : QDialog(parent), color_(color) {
    setWindowTitle(QStringLiteral("자막 설정"));
    setModal(true);
    setMinimumWidth(360);
    pick_color = [this](int initial) -> std::optional<int> {
        const QColor c = QColorDialog::getColor(QColor((initial >> 16) & 0xFF, (initial >> 8) & 0xFF, initial & 0xFF),
                                                this, QStringLiteral("자막 색상"));
        if (!c.isValid()) return std::nullopt;
        return c.red() * 65536 + c.green() * 256 + c.blue();
    };

    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("크기(px)")), 0, 0);
    slider_ = new QSlider(Qt::Horizontal);
    slider_->setRange(0, 72);
    slider_->setValue(std::clamp(size_px, 0, 72));
    grid->addWidget(slider_, 0, 1);
    value_ = new QLabel;
    grid->addWidget(value_, 0, 2);
    show_value(slider_->value());
    connect(slider_, &QSlider::valueChanged, this, &SubtitleStyleDialog::show_value);

    grid->addWidget(new QLabel(QStringLiteral("색상")), 1, 0);
    auto* colors = new QWidget;
    auto* row = new QHBoxLayout(colors);
    row->setContentsMargins(0, 0, 0, 0);
    for (const PresetColor& preset : SUB_PRESET_COLORS) {
        auto* b = new QPushButton(QString::fromUtf8(preset.name));
        const int rgb = preset.rgb;
        connect(b, &QPushButton::clicked, this, [this, rgb] { color_ = rgb; });
        row->addWidget(b);
    }
    auto* custom = new QPushButton(QStringLiteral("직접…"));
    connect(custom, &QPushButton::clicked, this, [this] {
        if (const auto picked = pick_color(color_)) color_ = *picked;
    });
    row->addWidget(custom);
    grid->addWidget(colors, 1, 1, 1, 2);

    auto* hint = new QLabel(QStringLiteral("적용하면 저장되며, 다음 실행부터 반영됩니다."));
    hint->setStyleSheet(QStringLiteral("color:#8a8f99; font-size:11px;"));
    grid->addWidget(hint, 2, 0, 1, 3);

    auto* apply = new QPushButton(QStringLiteral("적용"));
    auto* cancel = new QPushButton(QStringLiteral("취소"));
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(apply, 3, 1);
    grid->addWidget(cancel, 3, 2);
}

int SubtitleStyleDialog::size_px() const { return slider_->value(); }

void SubtitleStyleDialog::show_value(int v) {
    value_->setText(v == 0 ? QStringLiteral("자동") : QString::number(v));
}

}  // namespace rozodid
