// The main window's construction: engine, layout, control bar, theme, video
// binding and the 250 ms tick.
#include "app/rozodid.h"
#include "app/sleep_inhibitor.h"
#include "speech/speech_captions.h"

#include "base/credentials.h"
#include "app/engine_args.h"
#include "app/seek_slider.h"
#include "base/log.h"
#include "base/paths.h"
#include "translate/engine_choice.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QSlider>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace rozodid {

namespace {

// The # selectors match object names: #controlBar and #timeLabel are set with setObjectName() in
// _build_controls(). A name changed on one side only loses its style without any error.
const char* const DARK_STYLE = R"(QMainWindow, QWidget { background-color: #1b1d23; color: #e6e6e6; }
#controlBar { background-color: #23262e; border-top: 1px solid #2f333c; }
#plHeader { font-weight: bold; font-size: 13px; padding: 2px 0; color: #9ecbff; }
#plCount { color: #8a8f99; font-size: 11px; }
#timeLabel { color: #c8ccd4; font-size: 12px; min-width: 48px; }
QListWidget { background-color: #14161b; border: 1px solid #2f333c; border-radius: 6px; padding: 2px; outline: 0; }
QListWidget::item { padding: 5px 6px; border-radius: 4px; }
QListWidget::item:selected { background-color: #2d6cdf; color: white; }
QListWidget::item:hover { background-color: #232a36; }
QListWidget::item:selected:hover { background-color: #2d6cdf; color: white; }
QPushButton { background-color: #2a2e37; border: 1px solid #353a45; border-radius: 5px; padding: 5px 6px; font-size: 12px; }
QPushButton:hover { background-color: #343a46; }
QPushButton:pressed { background-color: #2d6cdf; }
QToolButton { border: none; padding: 4px 8px; border-radius: 6px; }
QToolButton:hover { background-color: #343a46; }
QToolButton::menu-indicator { image: none; }
QSlider::groove:horizontal { height: 5px; background: #3a3f4b; border-radius: 2px; }
QSlider::sub-page:horizontal { background: #2d6cdf; border-radius: 2px; }
QSlider::handle:horizontal { background: #ffffff; width: 13px; margin: -5px 0; border-radius: 7px; }
QMenu { background-color: #23262e; border: 1px solid #353a45; }
QMenu::item:selected { background-color: #2d6cdf; }
QSplitter::handle { background-color: #2f333c; width: 3px; })";

// Extra engine arguments from the environment (tests use dummy outputs).
QStringList extra_engine_args() {
    // Splits at spaces and drops empty pieces, so "--a  --b" gives two arguments and an unset
    // variable gives none. An argument that contains a space itself cannot be passed this way.
    const QString extra = qEnvironmentVariable("ROZODID_VLC_EXTRA_ARGS");
    return extra.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

}  // namespace

// Builds the window in a fixed order: settings folder, config, engine, widgets, tick, session. The
// engine's arguments come from the config, and _build_controls() already sets the volume on the
// player, so neither step can move behind the one that uses it. A null argument selects the real
// dialogs or the system's credential store.
Rozodid::Rozodid(std::unique_ptr<UserDialogs> dialogs, std::unique_ptr<CredentialStore> credentials)
    : dialogs_(dialogs ? std::move(dialogs) : std::make_unique<QtUserDialogs>()),
      credentials_(credentials ? std::move(credentials) : make_system_credential_store()) {
    setWindowTitle("Rozodid");
    setMinimumSize(960, 560);
    resize(1280, 760);
    setAcceptDrops(true);

    settings_dir_ = QDir(QString::fromStdString(home_dir())).filePath(".rozodid");
    // Creates missing parent folders too, and succeeds when the folder already exists.
    QDir().mkpath(settings_dir_);
    playback_clock = std::make_shared<PlaybackClock>();

    config = _load_config();

    try {
        // The arguments from the environment are appended after those derived from the config.
        player.create(_vlc_args() + extra_engine_args());
    } catch (const std::exception& e) {
        log_exception(e, "VLC 초기화 실패");
        // The box gets no parent because the window has no content yet and has not been shown.
        dialogs_->message(nullptr, UserDialogs::Icon::Critical, "VLC 엔진 초기화 실패",
                          QStringLiteral("재생 엔진(libVLC)을 초기화하지 못했습니다.\nVLC 64비트 설치 상태를 확인하세요."
                                         "\n\n오류: %1\n로그: %2")
                              .arg(QString::fromUtf8(e.what()), QString::fromStdString(log_path())));
        // _Exit() ends the process without running destructors or exit handlers and without
        // flushing the C streams, so the log is closed and both streams are flushed by hand first.
        // The destructor would otherwise work on a half-built window.
        log_close();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(1);
    }

    playlist.last_dir = QString::fromStdString(home_dir());

    _build_ui();
    _apply_dark_theme();
    // Needs the video frame that _build_ui() creates, since the frame's window handle is what the
    // player receives.
    _bind_player_window();
    _setup_shortcuts();

    sleep_ = new SleepInhibitor(this);
    view.timer = new QTimer(this);
    // Four ticks a second. Anything that counts ticks instead of time, such as the idle limit in
    // full screen, changes its duration with this interval.
    view.timer->setInterval(250);
    connect(view.timer, &QTimer::timeout, this, &Rozodid::_on_tick);
    view.timer->start();

    playback.end_handled = false;
    // Runs last, when the player, the widgets and the timer it may touch all exist.
    _restore_session();
}

// The subsystems' workers end before the engine goes (the player is a member).
Rozodid::~Rozodid() {
    {
        // The link is shared state guarded by its own mutex. Once the pointer is null, code that
        // takes the lock and checks it can no longer reach the config, which is destroyed with
        // this window.
        const std::lock_guard<std::mutex> lock(settings_link_->m);
        settings_link_->config = nullptr;
    }
    _end_translate_objects();
    // Retired workers still held: nothing else frees them now. One that can be
    // stopped is stopped and waited for; one that may hang in native code and
    // has not ended is left alone (Qt aborts on deleting a running thread).
    for (Worker* w : QList<Worker*>(workers.retired)) {
        if (w->stoppable() && !w->may_hang_in_native_code()) {
            w->stop();
            // Waits five seconds at most for each worker. One still running after that fails the
            // isFinished() check below and is not deleted.
            w->wait(5000);
        }
        if (w->isFinished()) delete w;
    }
    workers.retired.clear();
    // Ended workers handed to deleteLater after the last turn of the event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QStringList Rozodid::_vlc_args() const { return vlc_args_for(config); }

void Rozodid::_build_ui() {
    // Stacks the splitter above the control bar. The splitter has stretch 1 and the bar 0, so
    // extra window height goes to the video and the playlist while the bar keeps its own.
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    view.video_frame = new QFrame(central);
    view.video_frame->setStyleSheet("background-color: #000000;");
    view.video_frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Routes the frame's events through eventFilter(), which is how a double click on the video
    // reaches toggle_fullscreen().
    view.video_frame->installEventFilter(this);
    view.video_frame->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the frame's coordinates and has to be mapped to the screen. popup()
    // returns at once, so playback handling goes on while the menu is open.
    connect(view.video_frame, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _video_menu()->popup(view.video_frame->mapToGlobal(pos)); });
    // The engine's scaler divides by the drawing size: the video area always
    // keeps some room.
    view.video_frame->setMinimumSize(VIDEO_MIN_WIDTH, VIDEO_MIN_HEIGHT);

    playlist.panel = _build_playlist_panel();

    view.splitter = new QSplitter(Qt::Horizontal, central);
    view.splitter->addWidget(view.video_frame);
    view.splitter->addWidget(playlist.panel);
    // When the window is widened, the video takes the extra width and the playlist keeps its own.
    view.splitter->setStretchFactor(0, 1);
    view.splitter->setStretchFactor(1, 0);
    // Starting widths. Qt shares out whatever the real width has above or below their sum, so they
    // need not add up to the window's 1280.
    view.splitter->setSizes({900, 320});
    // Keeps the user from dragging the splitter until the video pane disappears.
    view.splitter->setCollapsible(0, false);

    controls.bar = _build_controls();

    layout->addWidget(view.splitter, 1);
    layout->addWidget(controls.bar, 0);
    setCentralWidget(central);
    // Made now rather than at the first message, so the video area does not
    // shrink by its height later.
    statusBar();
}

// Makes a flat button that calls a member function of the window. It has no parent yet: the caller
// must put it into a layout, whose widget then takes ownership. The lambda drops the checked flag
// that clicked() carries.
QToolButton* Rozodid::_tbtn(const QString& text, const QString& tip, void (Rozodid::*slot)()) {
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolTip(tip);
    b->setAutoRaise(true);
    QFont f = b->font();
    f.setPointSize(13);
    b->setFont(f);
    connect(b, &QToolButton::clicked, this, [this, slot] { (this->*slot)(); });
    return b;
}

QWidget* Rozodid::_build_controls() {
    auto* bar = new QWidget;
    bar->setObjectName("controlBar");
    auto* v = new QVBoxLayout(bar);
    v->setContentsMargins(10, 6, 10, 8);
    v->setSpacing(4);

    auto* seek_row = new QHBoxLayout;
    controls.time_label = new QLabel("00:00");
    controls.time_label->setObjectName("timeLabel");
    // The slider gets a function instead of a number, so it can ask for the current length
    // whenever it needs it. Without media the answer is 0, and the player is not asked.
    controls.seek = new SeekSlider([this] { return player.has_media() ? player.length() : 0; });
    // Positions are thousandths of the length, the scale that seek_slider_value() and
    // seek_preview_ms() use. In a two-hour file one step is 7.2 seconds.
    controls.seek->setRange(0, 1000);
    // The flag goes up on the press, so it is already set when the first move or the release is
    // handled.
    connect(controls.seek, &QSlider::sliderPressed, this, [this] { playback.seeking = true; });
    connect(controls.seek, &QSlider::sliderMoved, this, &Rozodid::_seek_moved);
    connect(controls.seek, &QSlider::sliderReleased, this, &Rozodid::_seek_released);
    controls.dur_label = new QLabel("00:00");
    controls.dur_label->setObjectName("timeLabel");
    seek_row->addWidget(controls.time_label);
    seek_row->addWidget(controls.seek, 1);
    seek_row->addWidget(controls.dur_label);
    v->addLayout(seek_row);

    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    controls.btn_open = _tbtn("📂", "열기 (Ctrl+O)", &Rozodid::add_files);
    controls.btn_prev = _tbtn("⏮", "이전 (P)", &Rozodid::play_prev);
    controls.btn_play = _tbtn("▶", "재생/일시정지 (Space)", &Rozodid::toggle_play);
    controls.btn_stop = _tbtn("⏹", "정지 (S)", &Rozodid::stop);
    controls.btn_next = _tbtn("⏭", "다음 (N)", &Rozodid::play_next);
    for (QToolButton* b : {controls.btn_open, controls.btn_prev, controls.btn_play, controls.btn_stop, controls.btn_next}) row->addWidget(b);
    // The stretch keeps the transport buttons at the left edge and pushes everything added later
    // to the right.
    row->addStretch();

    controls.btn_speed = new QToolButton;
    controls.btn_speed->setText("배속 1.0x");
    controls.btn_speed->setToolTip("재생 속도");
    // A click opens the menu directly; the button has no action of its own.
    controls.btn_speed->setPopupMode(QToolButton::InstantPopup);
    auto* speed_menu = new QMenu(controls.btn_speed);
    // The label is only shown, never parsed, so a new entry needs both fields to agree.
    static constexpr struct { const char* label; double rate; } RATES[] = {
        {"0.5x", 0.5}, {"0.75x", 0.75}, {"1.0x", 1.0}, {"1.25x", 1.25}, {"1.5x", 1.5}, {"2.0x", 2.0}, {"3.0x", 3.0}};
    for (const auto& r : RATES) {
        // Copied into the lambda by value, since the lambda runs long after this loop has ended.
        const double rate = r.rate;
        speed_menu->addAction(r.label, this, [this, rate] { set_rate(rate); });
    }
    controls.btn_speed->setMenu(speed_menu);

    controls.btn_sub = new QToolButton;
    controls.btn_sub->setText("자막");
    controls.btn_sub->setToolTip("자막 열기 / 일본어→한국어 번역");
    controls.btn_sub->setPopupMode(QToolButton::InstantPopup);
    auto* sub_menu = new QMenu(controls.btn_sub);
    sub_menu->addAction("자막 파일 열기...", this, &Rozodid::open_subtitle_file);
    sub_menu->addAction("일본어 자막 → 한국어 번역 (파일로 저장)", this, &Rozodid::translate_japanese_subtitle);
    live.action = sub_menu->addAction("⚡ 실시간 자막 번역 (일→한)");
    live.action->setCheckable(true);
    // Checked before the signal is connected, so showing the stored setting does not run
    // toggle_live_translate() during construction. The two engine entries below keep the same
    // order.
    live.action->setChecked(config.flag(keys::LIVE_TRANSLATE));
    connect(live.action, &QAction::toggled, this, &Rozodid::toggle_live_translate);
    sub_menu->addAction("🎙 음성 듣고 자막 만들기 (일→한)", this, [this] { start_speech_subtitle(false); });
    sub_menu->addAction("자막 설정 (크기/위치/색)...", this, &Rozodid::open_subtitle_style);
    sub_menu->addSeparator();
    // Both engine entries take their check mark from this one choice, so at most one of them
    // starts checked.
    const EngineChoice engine = translate_engine_choice(config);
    engines.gemini_action = sub_menu->addAction("Gemini로 번역 (고품질)");
    engines.gemini_action->setCheckable(true);
    engines.gemini_action->setChecked(engine.engine == Engine::gemini);
    connect(engines.gemini_action, &QAction::toggled, this, &Rozodid::_toggle_gemini);
    sub_menu->addAction("Gemini API 키 설정...", this, &Rozodid::set_gemini_key);
    engines.claude_action = sub_menu->addAction("Claude로 번역 (고품질)");
    engines.claude_action->setCheckable(true);
    engines.claude_action->setChecked(engine.engine == Engine::claude);
    connect(engines.claude_action, &QAction::toggled, this, &Rozodid::_toggle_claude);
    sub_menu->addAction("Claude API 키 설정...", this, &Rozodid::set_claude_key);
    sub_menu->addSeparator();
    sub_menu->addAction("자막 끄기", this, &Rozodid::disable_subtitle);
    sub_menu->addSeparator();
    _add_track_menus(sub_menu);
    controls.btn_sub->setMenu(sub_menu);

    controls.btn_repeat = _tbtn("🔁", "반복 모드 (R)", &Rozodid::cycle_repeat);
    controls.btn_shuffle = _tbtn("🔀", "셔플 (H)", &Rozodid::toggle_shuffle);
    controls.btn_mute = _tbtn("🔊", "음소거 (M)", &Rozodid::toggle_mute);
    controls.volume = new QSlider(Qt::Horizontal);
    controls.volume->setFixedWidth(110);
    // In libVLC 100 is the nominal level, so the upper third amplifies. The shortcuts and the
    // wheel clamp to the same 0 to 150 and must change along with this range.
    controls.volume->setRange(0, 150);
    // Set before the connection, so set_volume() does not run yet. The engine receives the same 90
    // directly at the end of this method, and the two numbers have to stay equal.
    controls.volume->setValue(90);
    connect(controls.volume, &QSlider::valueChanged, this, &Rozodid::set_volume);
    controls.btn_list = _tbtn("☰", "재생목록 보기/숨기기 (L)", &Rozodid::toggle_playlist);
    controls.btn_full = _tbtn("⛶", "전체화면 (F)", &Rozodid::toggle_fullscreen);
    // The list type is spelled out because the elements are pointers to different classes, from
    // which no common type would be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{controls.btn_speed, controls.btn_sub, controls.btn_repeat, controls.btn_shuffle, controls.btn_mute,
                                                     controls.volume, controls.btn_list, controls.btn_full})
        row->addWidget(w);
    v->addLayout(row);

    player.set_volume(90);
    return bar;
}

// On the application, so that the floating playlist window and every dialog
// (which have no parent or are top-level) are dark too.
void Rozodid::_apply_dark_theme() {
    if (qApp) qApp->setStyleSheet(DARK_STYLE);
}

void Rozodid::_bind_player_window() {
    // winId() makes Qt create a native window for the frame if there is none yet, giving the
    // engine a real handle to draw into.
    player.bind_window(static_cast<std::uintptr_t>(view.video_frame->winId()));
}

// Takes double clicks on the video frame, with whichever mouse button, and returns true so that
// they go no further. Other events pass on to QMainWindow.
bool Rozodid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view.video_frame && event->type() == QEvent::MouseButtonDblClick) {
        toggle_fullscreen();
        return true;
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace rozodid
