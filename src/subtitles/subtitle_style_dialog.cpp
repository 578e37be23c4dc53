/*
 * Builds the subtitle style dialog and keeps its controls in step with the values being edited.
 * The size lives in the slider alone and the colour in color_. Every colour change goes through
 * set_color, which stores the value and moves the mark to the matching button. Accepting or
 * rejecting just closes the dialog, and the owner reads the values afterwards.
 */
#include "subtitles/subtitle_style_dialog.h"

#include <QButtonGroup>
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
    // Called through the member at click time, so a replacement set after construction takes
    // effect.
    pick_color = [this](int initial) -> std::optional<int> {
        const QColor c = QColorDialog::getColor(QColor((initial >> 16) & 0xFF, (initial >> 8) & 0xFF, initial & 0xFF),
                                                this, QStringLiteral("자막 색상"));
        if (!c.isValid()) return std::nullopt;
        // Packs the channels back into 0xRRGGBB without alpha: 102, 204, 255 becomes 0x66CCFF.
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
    // The slider got its value before the connection below was made, so the label has to be filled
    // once by hand.
    show_value(slider_->value());
    connect(slider_, &QSlider::valueChanged, this, &SubtitleStyleDialog::show_value);

    grid->addWidget(new QLabel(QStringLiteral("색상")), 1, 0);
    auto* colors = new QWidget;
    auto* row = new QHBoxLayout(colors);
    row->setContentsMargins(0, 0, 0, 0);
    // The chosen colour stays marked: a preset's button, or "직접…" for any other.
    colors_ = new QButtonGroup(this);
    colors_->setExclusive(true);
    // set_color finds a preset's button by its index in the group, so the presets must be added
    // first and in array order, with "직접…" after them.
    for (const PresetColor& preset : SUB_PRESET_COLORS) {
        auto* b = new QPushButton(QString::fromUtf8(preset.name));
        b->setCheckable(true);
        b->setAutoDefault(false);  // Return is for "적용"
        const int rgb = preset.rgb;
        // Uses clicked, which setChecked does not emit, so the marking done in set_color cannot
        // call back into it.
        connect(b, &QPushButton::clicked, this, [this, rgb] { set_color(rgb); });
        colors_->addButton(b);
        row->addWidget(b);
    }
    custom_ = new QPushButton(QStringLiteral("직접…"));
    custom_->setCheckable(true);
    custom_->setAutoDefault(false);
    connect(custom_, &QPushButton::clicked, this, [this] {
        // The click has already checked "직접…". Running set_color afterwards also marks a preset
        // when the picked colour happens to equal one.
        if (const auto picked = pick_color(color_)) color_ = *picked;
        set_color(color_);  // also when cancelled: the mark goes back
    });
    colors_->addButton(custom_);
    row->addWidget(custom_);
    // Needs all the buttons in place, since set_color indexes the group and may check custom_.
    set_color(color_);
    grid->addWidget(colors, 1, 1, 1, 2);

    auto* hint = new QLabel(QStringLiteral("적용하면 저장되며, 다음 실행부터 반영됩니다."));
    hint->setStyleSheet(QStringLiteral("color:#8a8f99; font-size:11px;"));
    grid->addWidget(hint, 2, 0, 1, 3);

    auto* apply = new QPushButton(QStringLiteral("적용"));
    auto* cancel = new QPushButton(QStringLiteral("취소"));
    apply->setDefault(true);
    // Keeps Return from triggering cancel when that button has the focus.
    cancel->setAutoDefault(false);
    connect(apply, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    grid->addWidget(apply, 3, 1);
    grid->addWidget(cancel, 3, 2);
}

void SubtitleStyleDialog::set_color(int rgb) {
    color_ = rgb;
    const auto buttons = colors_->buttons();
    // 0xFFFF00 matches index 1 and checks "노랑"; a colour outside the presets, such as 0x123456,
    // falls through to "직접…". The exclusive group unchecks the previous button.
    for (std::size_t i = 0; i < std::size(SUB_PRESET_COLORS); ++i)
        if (SUB_PRESET_COLORS[i].rgb == rgb) {
            buttons[static_cast<qsizetype>(i)]->setChecked(true);
            return;
        }
    custom_->setChecked(true);
}

QAbstractButton* SubtitleStyleDialog::marked_color() const { return colors_->checkedButton(); }

int SubtitleStyleDialog::size_px() const { return slider_->value(); }

void SubtitleStyleDialog::show_value(int v) {
    // 0 stands for the automatic size, so it is shown as a word instead of a number.
    value_->setText(v == 0 ? QStringLiteral("자동") : QString::number(v));
}

}  // namespace rozodid
