// Main-window operations whose subsystems are not built yet: the menu entries
// and tick duties are connected to these, and they do nothing for now. Each
// moves to its subsystem's folder when that is built.
#include "app/rozodid.h"

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QWheelEvent>

namespace rozodid {

// transport and tick
void Rozodid::toggle_play() {}
void Rozodid::stop() {}
void Rozodid::play_next() {}
void Rozodid::play_prev() {}
void Rozodid::cycle_repeat() {}
void Rozodid::toggle_shuffle() {}
void Rozodid::toggle_mute() {}
void Rozodid::set_volume(int) {}
void Rozodid::set_rate(double) {}
void Rozodid::nudge(int) {}
void Rozodid::_seek_moved(int) {}
void Rozodid::_seek_released() {}
void Rozodid::_on_tick() {}
void Rozodid::_tick_impl() {}
void Rozodid::_handle_end() {}

// keyboard, mouse, window modes
void Rozodid::_setup_shortcuts() {}
void Rozodid::toggle_fullscreen() {}
void Rozodid::exit_fullscreen() {}
void Rozodid::toggle_maximize() {}
void Rozodid::_fs_update_controls() {}
void Rozodid::wheelEvent(QWheelEvent* event) { QMainWindow::wheelEvent(event); }
void Rozodid::dragEnterEvent(QDragEnterEvent* event) { QMainWindow::dragEnterEvent(event); }
void Rozodid::dropEvent(QDropEvent* event) { QMainWindow::dropEvent(event); }

// playlist
QWidget* Rozodid::_build_playlist_panel() { return new QWidget; }
QStringList Rozodid::_all_paths() const { return {}; }
void Rozodid::_refresh_count() {}
void Rozodid::add_paths(const QStringList&, bool) {}
void Rozodid::add_files() {}
void Rozodid::add_folder() {}
void Rozodid::remove_selected() {}
void Rozodid::clear_playlist() {}
void Rozodid::move_item(int) {}
void Rozodid::_playlist_menu(const QPoint&) {}
void Rozodid::_open_in_explorer() {}
void Rozodid::_on_playlist_dblclick(QListWidgetItem*) {}
void Rozodid::play_index(int) {}
int Rozodid::_current_row() const { return -1; }
void Rozodid::_highlight_current(int) {}
void Rozodid::save_playlist() {}
void Rozodid::load_playlist() {}
void Rozodid::toggle_playlist() {}
void Rozodid::toggle_detach_playlist() {}
void Rozodid::detach_playlist() {}
void Rozodid::dock_playlist() {}
void Rozodid::_on_playlist_window_closed() {}

// subtitle display
bool Rozodid::_load_vlc_subtitle(const QString&) { return false; }
void Rozodid::_apply_subtitle_file(const QString&) {}
void Rozodid::open_subtitle_file() {}
void Rozodid::disable_subtitle() {}
void Rozodid::open_subtitle_style() {}

// translation engines, whole-file job, live subtitles
void Rozodid::_toggle_gemini(bool) {}
void Rozodid::_toggle_claude(bool) {}
void Rozodid::set_gemini_key() {}
void Rozodid::set_claude_key() {}
void Rozodid::translate_japanese_subtitle() {}
void Rozodid::toggle_live_translate(bool) {}
void Rozodid::_suspend_live() {}
void Rozodid::_rearm_live() {}
void Rozodid::_refresh_live_subtitle() {}

// speech captions
void Rozodid::start_speech_subtitle(bool) {}
void Rozodid::_update_speech_caption() {}

}  // namespace rozodid
