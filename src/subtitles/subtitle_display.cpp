// The main window's subtitle commands: handing files to the engine, turning
// subtitles off, and the style dialog.
#include "app/rozodid.h"
#include "subtitles/subtitle_loading.h"
#include "subtitles/subtitle_reader.h"
#include "subtitles/subtitle_style_dialog.h"

#include <QFileInfo>
#include <QStatusBar>
#include <stdexcept>

namespace rozodid {

namespace {

// The engine calls of the two loads, on this window's player.
SubtitleEngineCalls engine_calls(libvlc_media_player_t* player) {
    const VlcApi* vlc = Vlc::loaded() ? &Vlc::api() : nullptr;
    auto need = [=](auto fn, const char* name) {
        if (!player || !vlc || !fn) throw std::runtime_error(std::string(name) + ": 재생 엔진이 없습니다");
    };
    SubtitleEngineCalls calls;
    calls.set_subtitle_file = [=](const std::string& path) {
        need(vlc ? vlc->libvlc_video_set_subtitle_file : nullptr, "libvlc_video_set_subtitle_file");
        return vlc->libvlc_video_set_subtitle_file(player, path.c_str());
    };
    if (vlc && vlc->libvlc_media_player_add_slave)
        calls.add_slave = [=](const std::string& uri) {
            need(vlc->libvlc_media_player_add_slave, "libvlc_media_player_add_slave");
            vlc->libvlc_media_player_add_slave(player, libvlc_media_slave_type_subtitle, uri.c_str(), true);
        };
    calls.set_spu = [=](int track) {
        need(vlc ? vlc->libvlc_video_set_spu : nullptr, "libvlc_video_set_spu");
        vlc->libvlc_video_set_spu(player, track);
    };
    return calls;
}

}  // namespace

bool Rozodid::_load_vlc_subtitle(const QString& path) {
    return load_subtitle_replacing(engine_calls(player), path.toStdString());
}

void Rozodid::_apply_subtitle_file(const QString& path) {
    load_subtitle_adding(engine_calls(player), path.toStdString());
}

void Rozodid::open_subtitle_file() {
    const QString dir = current_path.isEmpty() ? last_dir : QFileInfo(current_path).absolutePath();
    const QString file = dialogs().open_file(this, QStringLiteral("자막 파일 열기"), dir,
                                             QString::fromStdString(subtitle_dialog_filter()));
    if (file.isEmpty()) return;
    _turn_off_speech();
    last_sub_path = file;
    _apply_subtitle_file(file);
    statusBar()->showMessage(QStringLiteral("자막 적용: ") + QFileInfo(file).fileName(), 3000);
}

void Rozodid::disable_subtitle() {
    _turn_off_speech();
    try {
        engine_calls(player).set_spu(-1);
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
