// "자막 설정": the subtitle font size (0 = the engine's automatic size) and
// colour. The dialog only edits; its owner stores size_px() and color() when
// it was accepted ("적용") and nothing when it was cancelled. GUI thread.
#pragma once

#include <QDialog>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace rozodid {

// The preset colours: button text and 0xRRGGBB.
struct PresetColor {
    const char* name;
    int rgb;
};
inline constexpr PresetColor SUB_PRESET_COLORS[] = {
    {"흰색", 0xFFFFFF}, {"노랑", 0xFFFF00}, {"연두", 0x66FF66}, {"하늘", 0x66CCFF}};

class SubtitleStyleDialog : public QDialog {
    Q_OBJECT
public:
    // `size_px` is clamped to 0..72; `color` is 0xRRGGBB.
    SubtitleStyleDialog(int size_px, int color, QWidget* parent = nullptr);

    int size_px() const;
    int color() const { return color_; }

    // The platform colour picker behind "직접…", titled "자막 색상": given the
    // colour being edited, the confirmed colour or nothing. Replaceable.
    std::function<std::optional<int>(int initial)> pick_color;

    QSlider* slider() const { return slider_; }
    QLabel* value_label() const { return value_; }
    // The checked colour button: the preset of color(), else "직접…".
    QAbstractButton* marked_color() const;

private:
    void show_value(int v);
    void set_color(int rgb);

    QButtonGroup* colors_ = nullptr;
    QPushButton* custom_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* value_ = nullptr;
    int color_ = 0xFFFFFF;
};

}  // namespace rozodid
