// Remembered between runs: the transport, window and playlist as the user
// left them, and where each video was left. The reading and the rules are in
// session_rules.h; these apply them to the window.
#include "app/rozodid.h"

#include "base/log.h"
#include "base/paths.h"
#include "playlist/playlist_item.h"

#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <stdexcept>

namespace rozodid {

void Rozodid::_restore_session() {
    std::vector<std::string> problems;
    session.resume = ResumeStore::from_json(config.get(keys::RESUME_POSITIONS), &problems);
    const RememberedSession s = read_session(config, &problems);
    // A damaged value is logged like a damaged file, and only it falls back.
    for (const std::string& problem : problems)
        log_exception(std::runtime_error(problem), "config.json 읽기 실패(손상 가능) — 기본값 사용: %s",
                      QDir(settings_dir_).filePath("config.json").toStdString());

    controls.volume->setValue(s.volume);  // the slider sets the engine
    set_volume(s.volume);
    if (s.muted) {
        player.set_mute(true);
        controls.btn_mute->setText(mute_icon(1));
    }
    if (s.rate != 1.0) set_rate(s.rate);
    playback.repeat = s.repeat;
    controls.btn_repeat->setText(repeat_icon(s.repeat));
    if (s.repeat != RepeatMode::none) controls.btn_repeat->setToolTip(repeat_label(s.repeat));
    playback.shuffle = s.shuffle;
    controls.btn_shuffle->setStyleSheet(s.shuffle ? QStringLiteral("color:#2d6cdf;") : QString());

    if (!s.window_geometry.isEmpty()) restoreGeometry(QByteArray::fromBase64(s.window_geometry.toLatin1()));
    if (s.window_maximized) setWindowState(windowState() | Qt::WindowMaximized);
    view.splitter->setSizes({std::max(VIDEO_MIN_WIDTH, width() - s.playlist_width), s.playlist_width});
    playlist.panel->setVisible(s.playlist_visible);
    if (s.playlist_detached)
        QTimer::singleShot(0, this, [this, visible = s.playlist_visible] {
            if (playlist.window) return;
            detach_playlist();  // beside the window, once it is placed
            if (!visible) playlist.window->hide();
        });
}

void Rozodid::_restore_last_playlist() {
    const RememberedSession s = read_session(config, nullptr);
    for (const QString& path : s.last_playlist)
        if (QFileInfo::exists(path)) playlist.list->addItem(new PlaylistItem(path));
    _refresh_count();
}

bool Rozodid::_remember_position() {
    if (playback.current_path.isEmpty() || !player.has_media()) return false;
    const PlayerState state = player.state();
    if (state != PlayerState::playing && state != PlayerState::paused) return false;
    session.resume.remember(QFileInfo(playback.current_path).absoluteFilePath(), player.time(), player.length());
    return _store_resume_positions();
}

bool Rozodid::_store_resume_positions() {
    const Json positions = session.resume.to_json();
    if (config.get(keys::RESUME_POSITIONS) == positions || (positions.empty() && !config.contains(keys::RESUME_POSITIONS)))
        return false;
    config.set(keys::RESUME_POSITIONS, positions);
    return true;
}

void Rozodid::_remember_session() {
    _remember_position();  // saved below with the rest
    RememberedSession s;
    s.volume = controls.volume->value();
    s.muted = player.muted();
    s.rate = player.rate();
    s.repeat = playback.repeat;
    s.shuffle = playback.shuffle;
    if (!isFullScreen()) {
        s.window_geometry = QString::fromLatin1(saveGeometry().toBase64());
        s.window_maximized = isMaximized();
    } else {
        // Full screen is not a place to come back to; keep the last one.
        const RememberedSession before = read_session(config, nullptr);
        s.window_geometry = before.window_geometry;
        s.window_maximized = before.window_maximized;
    }
    s.playlist_detached = playlist.window != nullptr;
    s.playlist_visible = s.playlist_detached ? !playlist.window->isHidden() : !playlist.panel->isHidden();
    const QList<int> sizes = view.splitter->sizes();
    s.playlist_width = (!s.playlist_detached && s.playlist_visible && sizes.value(1) > 0) ? sizes.value(1)
                                                                                          : read_session(config, nullptr).playlist_width;
    s.last_playlist = _all_paths();
    // Written only when something differs from what the file holds.
    const Json before = config.snapshot();
    write_session(s, config);
    if (config.snapshot() != before) _save_config();
}

}  // namespace rozodid
