// Rozodid: the program's one main window. It owns one state object per
// subsystem and the player object over the playback engine.
//
// The window is built once by main() and lives until the process ends. Each
// group of methods is defined in the folder of the subsystem it belongs to
// (named beside the group). Every method runs on the GUI thread; workers see
// only the playback clock (atomics) and the settings (their own lock).
#pragma once

#include "app/playback_state.h"
#include "app/player.h"
#include "app/session_state.h"
#include "app/track_rules.h"
#include "app/user_dialogs.h"
#include "app/window_state.h"
#include "base/config.h"
#include "base/translate_fn.h"
#include "base/credentials.h"
#include "playlist/playlist_state.h"
#include "subtitles/subtitle_state.h"
#include "translate/engine_choice.h"
#include "translate/engine_menu.h"
#include "translate/live_state.h"

#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QAction;
class QFrame;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSlider;
class QSplitter;
class QTimer;
class QToolButton;
class QWidget;

namespace rozodid {

class DropListWidget;
class PlaylistItem;
class PlaylistWindow;
class SpeechCaptions;
class SleepInhibitor;
class SpeechHost;
class Worker;
class LiveSession;
class OnScreenDisplay;
class TranslateHost;
class TranslateJob;
struct TranslateEngines;

class Rozodid : public QMainWindow {
    Q_OBJECT
public:
    // Builds the whole window (not yet shown). When the playback engine cannot
    // be created it shows "VLC 엔진 초기화 실패" and ends the process with 1.
    // `dialogs` and `credentials` default to the real ones.
    explicit Rozodid(std::unique_ptr<UserDialogs> dialogs = nullptr,
                     std::unique_ptr<CredentialStore> credentials = nullptr);
    ~Rozodid() override;

    UserDialogs& dialogs() { return *dialogs_; }
    CredentialStore& credentials() { return *credentials_; }

    // ---- main window and engine (app/window.cpp)
    QStringList _vlc_args() const;
    void _build_ui();
    QWidget* _build_controls();
    QToolButton* _tbtn(const QString& text, const QString& tip, void (Rozodid::*slot)());
    void _apply_dark_theme();
    void _bind_player_window();

    // ---- settings (app/settings_ops.cpp)
    Config _load_config();
    void _save_config();

    // ---- remembered between runs (app/session_ops.cpp)
    void _restore_session();
    void _restore_last_playlist();
    void _remember_session();
    // Keeps the playing file's position in the map; true when it changed.
    bool _remember_position();
    bool _store_resume_positions();

    // ---- workers and shutdown (app/shutdown.cpp)
    void _retire_thread(Worker* th);
    // Keeps a running worker among the retired ones until its thread ends.
    void _keep_until_finished(Worker* th);
    // Shutdown and retirement ask every owner for its workers.
    void add_worker_owner(const WorkerOwner* owner);

    // ---- transport and tick (app/transport.cpp, app/tick.cpp)
    void toggle_play();
    void stop();
    void play_next();
    void play_prev();
    void cycle_repeat();
    void toggle_shuffle();
    void toggle_mute();
    void set_volume(int value);
    void set_rate(double rate);
    void nudge(int ms);
    void _seek_moved(int value);
    void _seek_released();
    void _on_tick();
    void _tick_impl();
    void _handle_end();

    // ---- tracks, subtitle delay, messages over the video (app/track_ops.cpp)
    enum class TrackMenu { audio, subtitle };
    void _fill_track_menu(QMenu* menu, TrackMenu kind);
    QMenu* _add_track_menus(QMenu* menu);
    // The video's context menu (deleted when closed).
    QMenu* _video_menu();
    void shift_subtitle_delay(long long ms);
    void _reset_subtitle_delay();
    OnScreenDisplay& osd();
    void _feedback(FeedbackKind kind, const QString& text, int ms);

    // ---- screen saver and sleep held off while playing (app/tick.cpp)
    SleepInhibitor& sleep_inhibitor() { return *sleep_; }

    // ---- keyboard, mouse, window modes (app/window_modes.cpp)
    void _setup_shortcuts();
    void toggle_fullscreen();
    void exit_fullscreen();
    void toggle_maximize();
    void _fs_update_controls();
    // A second start's files (absolute, existing): added, the first played;
    // with none, the window only comes to the front.
    void open_from_second_start(const QStringList& paths);

    // ---- playlist (playlist/playlist_panel.cpp, playlist/play_index.cpp)
    QWidget* _build_playlist_panel();
    QStringList _all_paths() const;
    void _refresh_count();
    void add_paths(const QStringList& paths, bool autoplay_first = false);
    void add_files();
    void add_folder();
    void remove_selected();
    void clear_playlist();
    void move_item(int direction);
    void _playlist_menu(const QPoint& pos);
    void _open_in_explorer();
    void _on_playlist_dblclick(QListWidgetItem* item);
    void play_index(int index);
    int _current_row() const;
    void _highlight_current(int row);

    // ---- playlist files (playlist/playlist_files_ops.cpp)
    void save_playlist();
    void load_playlist();

    // ---- detachable playlist (playlist/playlist_window.cpp)
    void toggle_playlist();
    void toggle_detach_playlist();
    void detach_playlist();
    void dock_playlist();
    void _on_playlist_window_closed();

    // ---- subtitle display (subtitles/subtitle_display.cpp)
    bool _load_vlc_subtitle(const QString& path);
    void _apply_subtitle_file(const QString& path);
    void open_subtitle_file();
    void disable_subtitle();
    void open_subtitle_style();

    // ---- translation engines, whole-file job, live subtitles (translate/)
    void _toggle_gemini(bool checked);
    void _toggle_claude(bool checked);
    void set_gemini_key();
    void set_claude_key();
    void _on_claude_key_tested(const QString& key, const QString& sample, const QString& error);
    void _on_gemini_key_tested(const QString& key, const QString& sample, const QString& error);
    void translate_japanese_subtitle();
    void toggle_live_translate(bool checked);
    void _suspend_live();
    void _rearm_live();
    void _refresh_live_subtitle();
    // The session and the job objects, made on first use (translate/live_ops.cpp).
    LiveSession& live_session();
    TranslateJob& translate_job();
    void _schedule_rearm();
    // The wish to follow new files with live subtitles (speech captions take it over).
    void _set_live_pref(bool on);
    void _make_translate_objects();
    void _end_translate_objects();
    // The dispatcher's functions for the job and the session.
    TranslateEngines _translate_engines();
    LiveTranslateFn _live_translate_fn();
    std::optional<std::string> _mymemory_email() const;
    EngineChoice _translate_engine() const;

    // ---- speech captions (speech/speech_ops.cpp)
    bool start_speech_subtitle(bool automatic = false);
    void _turn_off_speech();
    void _end_speech();
    void _update_speech_caption();
    SpeechCaptions& speech_captions();
    // For the live session's hand-over: captions running, and the model on disk.
    bool _speech_on();
    bool _speech_model_ready(const QString& model) const;

    // ---- state, one object per subsystem (each header says who touches what)
    Config config;                    // the settings (own lock for workers' reads)
    Player player;                    // the playback engine
    PlaybackState playback;           // the playing file, repeat, shuffle, seeking, end
    PlaybackClockPtr playback_clock;  // position and rate, shared with workers
    FullScreenState fullscreen;
    PlaylistState playlist;           // its widgets, the detached window, the dialogs' folder
    SubtitleState subtitles;
    LiveState live;
    EngineMenu engines;
    WorkerState workers;
    ControlBar controls;
    MainView view;
    SessionState session;             // resume positions

    // Where the settings, the log and the playlist dialogs live (~/.rozodid).
    const QString& settings_dir() const { return settings_dir_; }

    // Event handlers (public so tests can drive them).
    void wheelEvent(QWheelEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QString settings_dir_;
    std::unique_ptr<UserDialogs> dialogs_;
    std::unique_ptr<CredentialStore> credentials_;
    bool _told_keys_unsaved = false;
    bool _told_key_in_file = false;
    TranslateHost* translate_host_ = nullptr;
    LiveSession* live_session_ = nullptr;
    TranslateJob* translate_job_ = nullptr;
    std::unique_ptr<SpeechHost> speech_host_;  // made with the captions on first use
    std::unique_ptr<SpeechCaptions> speech_;
    OnScreenDisplay* osd_ = nullptr;  // made on first use, a child of the window
    SleepInhibitor* sleep_ = nullptr;  // a child of the window
    // What the workers' translation functions read the settings through. A
    // worker that may hang in native code can outlive the window, so the
    // window cuts the link when it goes (under the lock, after any read).
    struct SettingsLink {
        explicit SettingsLink(const Config* c) : config(c) {}
        std::mutex m;
        const Config* config;
    };
    std::shared_ptr<SettingsLink> settings_link_ = std::make_shared<SettingsLink>(&config);
};

}  // namespace rozodid
