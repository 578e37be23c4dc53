// The main window's subtitle commands: handing files to the engine, turning
// subtitles off, and the style dialog.
#include "app/rozodid.h"
#include "base/log.h"
#include "subtitles/engine_subtitles.h"
#include "subtitles/subtitle_loading.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_style_dialog.h"

#include <QFileInfo>
#include <QStatusBar>
#include <stdexcept>

namespace rozodid {

namespace {

// What the engine can read of `path`: a UTF-8 copy when it is in another
// encoding; the file itself when that fails (logged) or is not needed.
std::string for_engine(const QString& path) {
    try {
        return engine_readable_subtitle(path.toStdString());
    } catch (const std::exception& e) {
        log_exception(e, "자막 UTF-8 사본 실패");
        return path.toStdString();
    }
}

}  // namespace

bool Rozodid::_load_vlc_subtitle(const QString& path) {
    return load_subtitle_replacing(player.subtitle_calls(), for_engine(path));
}

void Rozodid::_apply_subtitle_file(const QString& path) {
    load_subtitle_adding(player.subtitle_calls(), for_engine(path));
}

void Rozodid::open_subtitle_file() {
    const QString dir = playback.current_path.isEmpty() ? playlist.last_dir : QFileInfo(playback.current_path).absolutePath();
    const QString file = dialogs().open_file(this, QStringLiteral("자막 파일 열기"), dir,
                                             QString::fromStdString(subtitle_dialog_filter()));
    if (file.isEmpty()) return;
    _turn_off_speech();
    subtitles.last_sub_path = file;
    _apply_subtitle_file(file);
    statusBar()->showMessage(QStringLiteral("자막 적용: ") + QFileInfo(file).fileName(), 3000);
}

void Rozodid::disable_subtitle() {
    _turn_off_speech();
    try {
        player.subtitle_calls().set_spu(-1);
    } catch (const std::exception&) {
        return;  // nothing to turn off; no message
    }
    statusBar()->showMessage(QStringLiteral("자막 끔"), 1500);
}

void Rozodid::open_subtitle_style() {
    SubtitleStyleDialog dialog(static_cast<int>(config.integer(keys::SUB_SIZE).value_or(DEFAULT_SUB_SIZE)),
                               static_cast<int>(config.integer(keys::SUB_COLOR).value_or(DEFAULT_SUB_COLOR)), this);
    if (dialogs().exec(&dialog) != QDialog::Accepted) return;
    // Both every time, so the colour is passed explicitly from the next start.
    config.set(keys::SUB_SIZE, dialog.size_px());
    config.set(keys::SUB_COLOR, dialog.color());
    _save_config();
}

}  // namespace rozodid
