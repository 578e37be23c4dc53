// The playlist panel and the main-window operations that fill, edit and show
// the list.
#include "app/rozodid.h"
#include "playlist/media_files.h"
#include "playlist/playlist_item.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace rozodid {

// Creates the list, the detach button and the count label and stores them in `playlist`. The other
// methods here use the list and the label without a null check, so this has to run before them.
// The panel is returned without a parent, for the caller to place.
QWidget* Rozodid::_build_playlist_panel() {
    auto* panel = new QWidget;
    panel->setMinimumWidth(220);
    auto* v = new QVBoxLayout(panel);
    v->setContentsMargins(6, 6, 6, 6);
    v->setSpacing(6);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("재생 목록"));
    title->setObjectName("plHeader");
    header->addWidget(title);
    header->addStretch();
    playlist.btn_detach = new QPushButton(QStringLiteral("⧉ 창 분리"));
    playlist.btn_detach->setToolTip(QStringLiteral("재생목록을 별도 창으로 분리 / 다시 도킹 (D)"));
    connect(playlist.btn_detach, &QPushButton::clicked, this, [this] { toggle_detach_playlist(); });
    header->addWidget(playlist.btn_detach);
    v->addLayout(header);

    playlist.list = new DropListWidget;
    playlist.list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    playlist.list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(playlist.list, &QListWidget::itemDoubleClicked, this, &Rozodid::_on_playlist_dblclick);
    connect(playlist.list, &QWidget::customContextMenuRequested, this, &Rozodid::_playlist_menu);
    // The count is read before add_paths adds rows, so files dropped on an empty list start
    // playing, while files dropped on a filled one are normally just queued.
    connect(playlist.list, &DropListWidget::files_dropped, this,
            [this](const QStringList& paths) { add_paths(paths, playlist.list->count() == 0); });
    v->addWidget(playlist.list, 1);

    // `row` chooses the button row. The lambdas capture only `this` and connect() keeps its own
    // copy of each, so the table may end with this function.
    const struct {
        int row;
        const char* text;
        const char* tip;
        std::function<void()> run;
    } buttons[] = {
        {1, "＋파일", "파일 추가", [this] { add_files(); }},
        {1, "＋폴더", "폴더 추가", [this] { add_folder(); }},
        {1, "삭제", "선택 항목 삭제", [this] { remove_selected(); }},
        {1, "비우기", "목록 비우기", [this] { clear_playlist(); }},
        {2, "▲", "위로 이동", [this] { move_item(-1); }},
        {2, "▼", "아래로 이동", [this] { move_item(+1); }},
        {2, "저장", "재생목록 저장(.m3u)", [this] { save_playlist(); }},
        {2, "불러오기", "재생목록 불러오기", [this] { load_playlist(); }},
    };
    auto* row1 = new QHBoxLayout;
    auto* row2 = new QHBoxLayout;
    row1->setSpacing(4);
    row2->setSpacing(4);
    for (const auto& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.text));
        button->setToolTip(QString::fromUtf8(b.tip));
        connect(button, &QPushButton::clicked, this, b.run);
        (b.row == 1 ? row1 : row2)->addWidget(button);
    }
    v->addLayout(row1);
    v->addLayout(row2);

    playlist.count_label = new QLabel(QStringLiteral("0개 항목"));
    playlist.count_label->setObjectName("plCount");
    v->addWidget(playlist.count_label);
    return panel;
}

QStringList Rozodid::_all_paths() const {
    QStringList out;
    // The cast holds because add_paths fills the list with PlaylistItem objects only.
    for (int r = 0; r < playlist.list->count(); ++r) out.append(static_cast<PlaylistItem*>(playlist.list->item(r))->path);
    return out;
}

void Rozodid::_refresh_count() { playlist.count_label->setText(QStringLiteral("%1개 항목").arg(playlist.list->count())); }

// Appends what collect_media keeps and starts the first new row if asked to, or if the player has
// no media. With 3 rows before the call, first_new is 3, which is also the index of the first row
// added. If nothing was kept, the count is still 3 and nothing starts.
void Rozodid::add_paths(const QStringList& paths, bool autoplay_first) {
    const int first_new = playlist.list->count();
    for (const QString& p : collect_media(paths)) playlist.list->addItem(new PlaylistItem(p));
    _refresh_count();
    if (playlist.list->count() > first_new && (autoplay_first || !player.has_media())) play_index(first_new);
}

void Rozodid::add_files() {
    const QString filter = QStringLiteral("미디어 파일 (%1);;모든 파일 (*.*)").arg(media_patterns());
    const QStringList files = dialogs().open_files(this, QStringLiteral("동영상/오디오 파일 추가"), playlist.last_dir, filter);
    if (files.isEmpty()) return;
    playlist.last_dir = QFileInfo(files.first()).absolutePath();
    add_paths(files, false);
}

void Rozodid::add_folder() {
    const QString folder = dialogs().existing_folder(this, QStringLiteral("폴더 추가"), playlist.last_dir);
    if (folder.isEmpty()) return;
    playlist.last_dir = folder;
    add_paths({folder}, false);
}

void Rozodid::remove_selected() {
    // selectedItems() returns a separate list of pointers, so rows can be taken out while looping
    // over it.
    for (QListWidgetItem* item : playlist.list->selectedItems()) {
        // Cleared before the delete, or _current_row would look up a deleted item. The player
        // itself is not stopped here.
        if (item == playback.current_item) playback.current_item = nullptr;
        // takeItem hands ownership to the caller, so the item has to be deleted here.
        delete playlist.list->takeItem(playlist.list->row(item));
    }
    _refresh_count();
    // Removing rows above the current item shifts it up, so its row is looked up afresh.
    const int row = _current_row();
    if (row >= 0) _highlight_current(row);
}

void Rozodid::clear_playlist() {
    playback.current_item = nullptr;  // before the items go, so it never dangles
    playlist.list->clear();
    playback.played_paths.clear();
    _refresh_count();
}

// Moves the list's current row by one place, not the whole selection. A step past either end, such
// as row 0 with -1, does nothing.
void Rozodid::move_item(int direction) {
    const int row = playlist.list->currentRow();
    if (row < 0) return;
    const int to = row + direction;
    if (to < 0 || to >= playlist.list->count()) return;
    // The same item object goes back in, so its font stays and playback.current_item remains
    // valid. Inserting at `to` works both ways: in A B C, taking out A leaves B C, and inserting
    // it at 1 gives B A C.
    QListWidgetItem* item = playlist.list->takeItem(row);
    playlist.list->insertItem(to, item);
    playlist.list->setCurrentRow(to);
}

void Rozodid::_playlist_menu(const QPoint& pos) {
    QMenu menu(this);
    menu.setObjectName("playlistMenu");
    // currentItem() may be null on an empty list; the handler returns in that case.
    menu.addAction(QStringLiteral("재생"), this, [this] { _on_playlist_dblclick(playlist.list->currentItem()); });
    menu.addAction(QStringLiteral("선택 삭제"), this, &Rozodid::remove_selected);
    menu.addAction(QStringLiteral("탐색기에서 열기"), this, &Rozodid::_open_in_explorer);
    menu.addSeparator();
    menu.addAction(QStringLiteral("목록 비우기"), this, &Rozodid::clear_playlist);
    // The request comes in the coordinates of the list's viewport, not of its frame.
    menu.exec(playlist.list->viewport()->mapToGlobal(pos));
}

void Rozodid::_open_in_explorer() {
    auto* item = static_cast<PlaylistItem*>(playlist.list->currentItem());
    if (!item || !QFileInfo::exists(item->path)) return;
    const QString folder = QFileInfo(item->path).absolutePath();
#ifdef _WIN32
    // The folder goes as one argument, never through a shell.
    QProcess::startDetached(QStringLiteral("explorer"), {QDir::toNativeSeparators(folder)});
#else
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
#endif
}

void Rozodid::_on_playlist_dblclick(QListWidgetItem* item) {
    if (!item) return;
    play_index(playlist.list->row(item));
}

// Worked out from the item pointer on each call, so moving or removing rows needs no index to be
// kept up to date. Gives -1 when there is no current item.
int Rozodid::_current_row() const {
    if (!playback.current_item) return -1;
    return playlist.list->row(playback.current_item);
}

void Rozodid::_highlight_current(int row) {
    // Visits all rows, because the row that was bold before has to lose it.
    for (int r = 0; r < playlist.list->count(); ++r) {
        QListWidgetItem* item = playlist.list->item(r);
        QFont f = item->font();
        f.setBold(r == row);
        item->setFont(f);
    }
    // Replace the selection, so "삭제" never takes an earlier row along.
    playlist.list->setCurrentRow(row, QItemSelectionModel::ClearAndSelect);
}

}  // namespace rozodid
