// The playlist panel on a real main window: adding with the autoplay rule,
// removing, clearing, moving, the bold playing row, the context menu and
// play_index.
#include "playlist/window_fixture.h"
#include "translate/live_session.h"

#include <algorithm>

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

namespace rozodid::test {
namespace {

using PanelTest = WindowTest;

QString clip(const char* name) { return test_media(name); }

// Puts rows in the list without the autoplay rule running.
void put_rows(Rozodid& w, const QStringList& paths) {
    // The list widget takes ownership of each item, so nothing here deletes them.
    for (const QString& p : paths) w.playlist.list->addItem(new PlaylistItem(p));
    // These rows did not come through add_paths, so the count label is brought up to date by hand.
    w._refresh_count();
}

TEST_F(PanelTest, PanelWidgetsTextsAndTooltips) {
    QWidget* panel = w->playlist.panel;
    EXPECT_EQ(panel->minimumWidth(), 220);
    auto* header = panel->findChild<QLabel*>("plHeader");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->text(), "재생 목록");
    EXPECT_EQ(w->playlist.btn_detach->text(), "⧉ 창 분리");
    EXPECT_EQ(w->playlist.btn_detach->toolTip(), "재생목록을 별도 창으로 분리 / 다시 도킹 (D)");
    EXPECT_EQ(w->playlist.count_label->text(), "0개 항목");
    EXPECT_EQ(w->playlist.count_label->objectName(), "plCount");
    EXPECT_EQ(w->playlist.list->selectionMode(), QAbstractItemView::ExtendedSelection);
    // DropOnly lets files come in but stops rows from being dragged out or reordered by mouse; the
    // order changes through move_item instead.
    EXPECT_EQ(w->playlist.list->dragDropMode(), QAbstractItemView::DropOnly);
    EXPECT_TRUE(w->playlist.list->acceptDrops());
    // With this policy Qt shows no menu of its own and emits customContextMenuRequested, whose
    // position is in the viewport's coordinates.
    EXPECT_EQ(w->playlist.list->contextMenuPolicy(), Qt::CustomContextMenu);
    QStringList buttons;
    // Text and tooltip are joined so that one comparison covers both. The expected order is the
    // one findChildren returns, which follows the widget tree, so creating the buttons in another
    // order changes the result. The detach button is left out because it was checked above.
    for (QPushButton* b : panel->findChildren<QPushButton*>())
        if (b != w->playlist.btn_detach) buttons << b->text() + "|" + b->toolTip();
    EXPECT_EQ(buttons, (QStringList{"＋파일|파일 추가", "＋폴더|폴더 추가", "삭제|선택 항목 삭제", "비우기|목록 비우기",
                                    "▲|위로 이동", "▼|아래로 이동", "저장|재생목록 저장(.m3u)",
                                    "불러오기|재생목록 불러오기"}));
}

TEST_F(PanelTest, FolderIsAddedInOrderAndTheFirstPlays) {
    const QString folder = clip("folder");
    w->add_paths({folder}, true);
    // A plain sort of the full paths would put sub/c tone.mp3 third, since "sub" sorts before
    // "한글". The expected order instead has the folder's own files first and those of its subfolder
    // after them. The upper-case .MP4 counts as media.
    EXPECT_EQ(rows(), (QStringList{"A clip.mp4", "b clip.mkv", "한글 영상.MP4", "c tone.mp3"}));
    EXPECT_EQ(row_path(3), folder + "/sub/c tone.mp3");
    // The row shows only the file name; the tooltip carries the full path, which tells apart files
    // of the same name.
    EXPECT_EQ(w->playlist.list->item(0)->toolTip(), folder + "/A clip.mp4");
    EXPECT_EQ(w->playlist.count_label->text(), "4개 항목");
    EXPECT_EQ(w->windowTitle(), "Rozodid — A clip.mp4");
    EXPECT_EQ(w->controls.btn_play->text(), "⏸");
    EXPECT_EQ(w->playback.current_path, folder + "/A clip.mp4");
    EXPECT_EQ(w->_current_row(), 0);
    EXPECT_EQ(bold_rows(), QList<int>{0});
    EXPECT_EQ(w->playlist.list->currentRow(), 0);
    EXPECT_TRUE(w->playback.played_paths.contains(folder + "/A clip.mp4"));
    // Everything above is read without waiting, so add_paths has to set title, button, row and
    // played path before it returns. Only the engine needs time to start.
    EXPECT_TRUE(wait_playing());
}

// The steps build on each other: what has played, what the player holds and whether the list is
// empty carry over from one add to the next, so their order matters.
TEST_F(PanelTest, AutoplayRule) {
    const QString a = clip("clip_a.mp4"), b = clip("clip_b.mkv"), c = clip("tone_c.mp3");
    // Nothing ever played: adding starts the first added file although autoplay is off.
    w->add_paths({a}, false);
    EXPECT_EQ(w->playback.current_path, a);
    // Something has played: adding only adds.
    w->add_paths({b, c}, false);
    EXPECT_EQ(w->playback.current_path, a);
    EXPECT_EQ(w->playlist.count_label->text(), "3개 항목");
    // Cleared while playing: the dialog only adds, as the player still holds media.
    w->clear_playlist();
    // Queues the answer for the next file dialog, which add_files then takes instead of waiting
    // for a user.
    dialogs->file_lists.push_back({b});
    w->add_files();
    EXPECT_EQ(w->playback.current_path, a);
    EXPECT_EQ(rows(), QStringList{"clip_b.mkv"});
    // Dropped on an empty list: plays at once; on a non-empty list: only added.
    w->clear_playlist();
    // The signal is emitted directly, so this covers the window's reaction alone; the drag and
    // drop events that lead to it are tested further down.
    Q_EMIT w->playlist.list->files_dropped({c, b});
    EXPECT_EQ(w->playback.current_path, c);
    Q_EMIT w->playlist.list->files_dropped({a});
    EXPECT_EQ(w->playback.current_path, c);
    EXPECT_EQ(rows(), (QStringList{"tone_c.mp3", "clip_b.mkv", "clip_a.mp4"}));
    // The playing file was the first of the earlier drop, so rows appended after it leave its
    // index at 0.
    EXPECT_EQ(w->_current_row(), 0);
}

TEST_F(PanelTest, NothingToAddStartsNothing) {
    const QString empty = home.path() + "/nothing";
    ASSERT_TRUE(write_all(empty + "/notes.txt", "x"));
    ASSERT_TRUE(write_all(home.path() + "/movie.mkv.part", "x"));
    // Three inputs that yield no row: a folder without media, a path that does not exist, and a
    // name whose last suffix is .part although .mkv comes before it. Autoplay is requested here,
    // so a missing first row must be coped with, not only an autoplay that is off.
    w->add_paths({empty, home.path() + "/missing.mp4", home.path() + "/movie.mkv.part"}, true);
    EXPECT_EQ(w->playlist.list->count(), 0);
    EXPECT_EQ(w->playlist.count_label->text(), "0개 항목");
    EXPECT_EQ(w->windowTitle(), "Rozodid");
    EXPECT_FALSE(w->player.has_media());
}

TEST_F(PanelTest, UpperCaseExtensionIsMedia) {
    const QString upper = home.path() + "/CLIP.MKV";
    // The content is a real playable file, so only the case of the suffix is in question.
    ASSERT_TRUE(QFile::copy(clip("clip_b.mkv"), upper));
    w->add_paths({upper});
    EXPECT_EQ(rows(), QStringList{"CLIP.MKV"});
}

TEST_F(PanelTest, AddDialogs) {
    const QString filter =
        "미디어 파일 (*.avi *.mpg *.mpeg *.mp4 *.m4v *.mkv *.mov *.wmv *.flv *.webm *.ts *.m2ts *.vob *.3gp *.ogv "
        "*.mts *.divx *.rmvb *.asf *.f4v *.mp3 *.flac *.aac *.wav *.ogg *.m4a *.wma *.opus);;모든 파일 (*.*)";
    dialogs->file_lists.push_back({});  // cancelled
    w->add_files();
    // An ASSERT, because indexing calls[0] below needs the entry to exist.
    ASSERT_EQ(dialogs->calls.size(), 1u);
    EXPECT_EQ(dialogs->calls[0].title, "동영상/오디오 파일 추가");
    // The recorded text joins the start folder and the filter with a bar. Before any file has been
    // chosen the start folder is the home folder.
    EXPECT_EQ(dialogs->calls[0].text, home.path() + "|" + filter);
    // A cancelled dialog returns an empty list, which must leave last_dir alone.
    EXPECT_EQ(w->playlist.last_dir, home.path());

    const QString folder = clip("folder");
    dialogs->file_lists.push_back({folder + "/sub/c tone.mp3", clip("clip_a.mp4")});
    w->add_files();
    // The two chosen files lie in different folders, which shows that the first one decides
    // last_dir.
    EXPECT_EQ(w->playlist.last_dir, folder + "/sub");
    EXPECT_EQ(rows(), (QStringList{"c tone.mp3", "clip_a.mp4"}));

    dialogs->files.push_back(folder);
    w->add_folder();
    EXPECT_EQ(dialogs->calls.back().kind, "existing_folder");
    EXPECT_EQ(dialogs->calls.back().title, "폴더 추가");
    // Both dialogs share last_dir: the folder dialog opens where the file dialog last picked
    // something.
    EXPECT_EQ(dialogs->calls.back().text, folder + "/sub");
    // For a chosen folder the folder itself is remembered, not its parent.
    EXPECT_EQ(w->playlist.last_dir, folder);
    // Two rows from before plus the folder's four make 6. The file c tone.mp3 is now listed twice,
    // as adding does not drop duplicates.
    EXPECT_EQ(w->playlist.list->count(), 6);
    dialogs->files.push_back(QString());  // cancelled
    w->add_folder();
    EXPECT_EQ(w->playlist.last_dir, folder);
    EXPECT_EQ(w->playlist.list->count(), 6);
}

TEST_F(PanelTest, RemovingRows) {
    put_rows(*w, {clip("clip_a.mp4"), clip("clip_b.mkv"), clip("tone_c.mp3"), clip("long_d.mkv")});
    w->play_index(2);
    // Other rows go: the playing row stays bold and becomes the current row.
    w->playlist.list->clearSelection();
    w->playlist.list->item(0)->setSelected(true);
    w->playlist.list->item(3)->setSelected(true);
    w->remove_selected();
    EXPECT_EQ(rows(), (QStringList{"clip_b.mkv", "tone_c.mp3"}));
    EXPECT_EQ(w->playlist.count_label->text(), "2개 항목");
    // Of the removed rows only row 0 lay above the playing one, so its index goes from 2 to 1.
    EXPECT_EQ(w->_current_row(), 1);
    EXPECT_EQ(bold_rows(), QList<int>{1});
    EXPECT_EQ(w->playlist.list->currentRow(), 1);
    // The playing row goes: the file keeps playing with no bold row.
    w->playlist.list->clearSelection();
    w->playlist.list->item(1)->setSelected(true);
    w->remove_selected();
    // The row's item has left the list, so current_item has to be null and the row lookup gives
    // -1. Title and engine do not depend on the row and carry on.
    EXPECT_EQ(w->_current_row(), -1);
    EXPECT_EQ(w->playback.current_item, nullptr);
    EXPECT_TRUE(bold_rows().isEmpty());
    EXPECT_EQ(w->windowTitle(), "Rozodid — tone_c.mp3");
    EXPECT_TRUE(wait_playing());
}

TEST_F(PanelTest, ClearingKeepsPlaying) {
    w->add_paths({clip("clip_a.mp4"), clip("clip_b.mkv"), clip("tone_c.mp3")}, true);
    EXPECT_EQ(w->playlist.count_label->text(), "3개 항목");
    w->clear_playlist();
    EXPECT_EQ(w->playlist.count_label->text(), "0개 항목");
    EXPECT_EQ(w->playback.current_item, nullptr);
    // The played set is emptied even though a file is still playing. An add after this therefore
    // cannot go by the played set alone; AutoplayRule shows that the media held by the player also
    // counts.
    EXPECT_TRUE(w->playback.played_paths.isEmpty());
    EXPECT_EQ(w->_current_row(), -1);
    EXPECT_TRUE(wait_playing());
}

TEST_F(PanelTest, MovingRows) {
    put_rows(*w, {clip("clip_a.mp4"), clip("clip_b.mkv"), clip("tone_c.mp3"), clip("long_d.mkv")});
    const QStringList start = rows();
    // No current row, top row up, bottom row down: nothing moves.
    w->playlist.list->setCurrentRow(-1);
    w->move_item(+1);
    EXPECT_EQ(rows(), start);
    w->playlist.list->setCurrentRow(0);
    w->move_item(-1);
    EXPECT_EQ(rows(), start);
    w->playlist.list->setCurrentRow(3);
    w->move_item(+1);
    EXPECT_EQ(rows(), start);
    // The same (not playing) row twice down, past the playing row.
    w->play_index(1);
    // Set after play_index, which selects the playing row; the move has to act on another one.
    w->playlist.list->setCurrentRow(0);
    w->move_item(+1);
    // The second call works only because the first leaves the current row on the moved item.
    // Written as a, b, c, d with b playing, the rows become b, a, c, d and then b, c, a, d.
    w->move_item(+1);
    EXPECT_EQ(rows(), (QStringList{"clip_b.mkv", "tone_c.mp3", "clip_a.mp4", "long_d.mkv"}));
    EXPECT_EQ(w->playlist.list->currentRow(), 2);
    EXPECT_EQ(bold_rows(), QList<int>{0});
    // The first of the two moves lifted the playing row from 1 to 0 without touching it directly,
    // so the row must be found from the item and not kept as a number.
    EXPECT_EQ(w->_current_row(), 0);
    // The playing row itself moves and stays bold.
    w->playlist.list->setCurrentRow(0);
    w->move_item(+1);
    EXPECT_EQ(bold_rows(), QList<int>{1});
    EXPECT_EQ(w->_current_row(), 1);
}

TEST_F(PanelTest, PlayIndexOutOfRangeDoesNothing) {
    put_rows(*w, {clip("clip_a.mp4")});
    // With one row the valid range is 0 to 0, so -1 and 1 are the nearest values outside it on
    // either side.
    for (int row : {-1, 1}) {
        w->play_index(row);
        EXPECT_EQ(w->windowTitle(), "Rozodid");
        EXPECT_EQ(w->controls.btn_play->text(), "▶");
        EXPECT_TRUE(w->playback.current_path.isEmpty());
        EXPECT_TRUE(w->playback.played_paths.isEmpty());
        EXPECT_FALSE(w->player.has_media());
    }
}

TEST_F(PanelTest, PlayIndexSetsTheState) {
    const QString movie = home.path() + "/movie.mkv";
    ASSERT_TRUE(QFile::copy(clip("clip_b.mkv"), movie));
    put_rows(*w, {clip("clip_a.mp4"), movie});
    // This and the next two lines plant stale values, so that the checks below prove play_index
    // resets them and do not just see defaults.
    w->subtitles.last_sub_path = "/old/subtitle.srt";
    w->playback.end_handled = true;
    w->playback_clock->time_ms = 1234;
    w->play_index(1);
    EXPECT_EQ(w->windowTitle(), "Rozodid — movie.mkv");
    EXPECT_EQ(w->controls.btn_play->text(), "⏸");
    EXPECT_EQ(w->playback.current_path, movie);
    EXPECT_TRUE(w->subtitles.last_sub_path.isEmpty());
    EXPECT_FALSE(w->playback.end_handled);
    // Read before the first wait lets the event loop run; after that the tick publishes real
    // positions here.
    EXPECT_EQ(w->playback_clock->time_ms.load(), 0);
    EXPECT_EQ(w->playback.played_paths, QSet<QString>{movie});
    EXPECT_EQ(bold_rows(), QList<int>{1});
    ASSERT_TRUE(wait_playing());
    ASSERT_TRUE(w->player.has_media());
    // The same path in two rows counts once as played.
    put_rows(*w, {movie});
    w->play_index(2);
    // Played files are kept as a set of paths, not of rows, so row 2 adds no entry beside row 1.
    EXPECT_EQ(w->playback.played_paths.size(), 1);
}

TEST_F(PanelTest, ThePlayingRowAloneIsSelected) {
    auto selected = [&] {
        QList<int> out;
        for (QListWidgetItem* item : w->playlist.list->selectedItems()) out << w->playlist.list->row(item);
        // selectedItems() promises no row order, so the rows are sorted before they are compared.
        std::sort(out.begin(), out.end());
        return out;
    };
    w->add_paths({clip("clip_a.mp4"), clip("clip_b.mkv"), clip("tone_c.mp3")}, true);
    EXPECT_EQ(selected(), QList<int>{0});
    w->play_next();
    EXPECT_EQ(selected(), QList<int>{1});
    // An earlier selection by the user is replaced too, so "삭제" takes only the playing row.
    w->playlist.list->item(0)->setSelected(true);
    w->play_index(2);
    EXPECT_EQ(selected(), QList<int>{2});
    w->remove_selected();
    EXPECT_EQ(rows(), (QStringList{"clip_a.mp4", "clip_b.mkv"}));
}

// The test does not run the event loop between the starts, so a timer scheduled by one start is
// still pending at the next check.
TEST_F(PanelTest, RearmIsScheduledOnceForQuickStarts) {
    put_rows(*w, {clip("clip_a.mp4"), clip("clip_b.mkv")});
    w->live_session().set_live_pref(false);
    w->play_index(0);
    // With the preference off, a start schedules nothing; this also gives the later checks a known
    // false to begin from.
    EXPECT_FALSE(w->live_session().rearm_scheduled());
    w->live_session().set_live_pref(true);
    w->play_index(0);
    EXPECT_TRUE(w->live_session().rearm_scheduled());
    // A second start while one is pending leaves the flag set, and the file
    // that plays when the timer fires is the last one started.
    w->play_index(1);
    EXPECT_TRUE(w->live_session().rearm_scheduled());
    EXPECT_EQ(w->windowTitle(), "Rozodid — clip_b.mkv");
}

TEST_F(PanelTest, ContextMenuEntriesAndPlay) {
    put_rows(*w, {clip("clip_a.mp4"), clip("clip_b.mkv")});
    w->show();
    // The list at the screen's top left, so the menu has room where it is asked for.
    w->detach_playlist();
    w->playlist.window->move(0, 0);
    QStringList entries;
    QPoint menu_at;
    // "재생" with no current row does nothing.
    w->playlist.list->setCurrentRow(-1);
    // _playlist_menu does not return while its menu is open. The check is therefore queued first
    // and runs inside the menu's own event loop, where the menu is the active popup.
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menu_at = menu->pos();
        for (QAction* a : menu->actions()) entries << (a->isSeparator() ? "---" : a->text());
        menu->actions().first()->trigger();
        // Closing the menu ends that loop and lets _playlist_menu return to the test.
        menu->close();
    });
    w->_playlist_menu(QPoint(5, 5));
    // Read straight after the call returns, as the queued function has filled the list by then.
    // The order counts too, because the test triggers the play entry as the first action.
    EXPECT_EQ(entries, (QStringList{"재생", "선택 삭제", "탐색기에서 열기", "---", "목록 비우기"}));
    // The request's position is in the list's viewport, inside its frame and padding.
    EXPECT_EQ(menu_at, w->playlist.list->viewport()->mapToGlobal(QPoint(5, 5)));
    EXPECT_EQ(w->windowTitle(), "Rozodid");
    // With a current row it plays that row.
    w->playlist.list->setCurrentRow(1);
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        menu->actions().first()->trigger();
        menu->close();
    });
    w->_playlist_menu(QPoint(5, 5));
    EXPECT_EQ(w->windowTitle(), "Rozodid — clip_b.mkv");
}

// Records the URLs the desktop is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

TEST_F(PanelTest, OpenInFileManager) {
    UrlRecorder recorder;
    // From here on file URLs go to the recorder and no file manager is opened.
    QDesktopServices::setUrlHandler("file", &recorder, "open");
    const QString kept = home.path() + "/videos/kept.mp4";
    const QString gone = home.path() + "/videos/gone.mp4";
    // The comma operator creates the folder first and then passes kept on as the target;
    // QFile::copy does not create missing folders itself.
    ASSERT_TRUE(QFile::copy(clip("clip_a.mp4"), (QDir().mkpath(home.path() + "/videos"), kept)));
    put_rows(*w, {kept, gone});
    w->playlist.list->setCurrentRow(-1);
    w->_open_in_explorer();  // no current row
    w->playlist.list->setCurrentRow(1);
    // The folder of gone.mp4 does exist, so it is the missing file itself that stops the opening.
    w->_open_in_explorer();  // its file has gone
    EXPECT_TRUE(recorder.urls.isEmpty());
    w->playlist.list->setCurrentRow(0);
    w->_open_in_explorer();
    // The registration must not outlast the recorder, which is a local object.
    QDesktopServices::unsetUrlHandler("file");
    // Exactly one URL, and it names the containing folder rather than the file.
    EXPECT_EQ(recorder.urls, QList<QUrl>{QUrl::fromLocalFile(home.path() + "/videos")});
}

TEST_F(PanelTest, ListTakesDroppedFileUrlsOnly) {
    QStringList dropped;
    QObject::connect(w->playlist.list, &DropListWidget::files_dropped, [&](const QStringList& p) { dropped = p; });
    QMimeData urls;
    // The web address sits between two local files, so the result shows both that it is skipped
    // and that the others keep their order.
    urls.setUrls({QUrl::fromLocalFile(clip("clip_b.mkv")), QUrl("https://example.com/x.mp4"),
                  QUrl::fromLocalFile(clip("clip_a.mp4"))});
    const QPoint at(10, 10);
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &urls, Qt::LeftButton, Qt::NoModifier);
    // Drag events reach a scroll area through its viewport, so they are sent there and not to the
    // list widget itself. sendEvent returns after delivery, so the answer can be read at once.
    QApplication::sendEvent(w->playlist.list->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, Qt::CopyAction, &urls, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w->playlist.list->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(dropped, (QStringList{clip("clip_b.mkv"), clip("clip_a.mp4")}));
    // The window listens to the same signal: it adds the rows and, as the list was empty, starts
    // the first.
    EXPECT_EQ(rows(), (QStringList{"clip_b.mkv", "clip_a.mp4"}));
    EXPECT_EQ(w->windowTitle(), "Rozodid — clip_b.mkv");

    // Text that is not a URL list is not taken.
    QMimeData text;
    text.setText("just some words");
    QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    // Starts the event as refused, so an accepted state afterwards could only come from the list.
    refused.setAccepted(false);
    QApplication::sendEvent(w->playlist.list->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// Shift proposes a move; answering it would have the source (Windows
// Explorer, for one) delete the dropped files.
TEST_F(PanelTest, DropsOnTheListAreCopiesEvenWhenAMoveIsProposed) {
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile(clip("clip_a.mp4"))});
    const QPoint at(10, 10);
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &urls, Qt::LeftButton, Qt::ShiftModifier);
    // Guards the premise: if Shift did not make Qt propose a move here, the copy checks below
    // would prove nothing.
    ASSERT_EQ(enter.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(w->playlist.list->viewport(), &enter);
    QDragMoveEvent move(at, offered, &urls, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(w->playlist.list->viewport(), &move);
    // Enter, move and drop are sent in the order of a real drag, and each carries its own answer,
    // so each has to be turned into a copy.
    QDropEvent drop(at, offered, &urls, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(w->playlist.list->viewport(), &drop);
    for (const QDropEvent* e : std::initializer_list<const QDropEvent*>{&enter, &move, &drop}) {
        EXPECT_TRUE(e->isAccepted()) << e->type();
        EXPECT_EQ(e->dropAction(), Qt::CopyAction) << e->type();
    }
    EXPECT_EQ(rows(), QStringList{"clip_a.mp4"});
}

}  // namespace
}  // namespace rozodid::test

#include "playlist_panel_test.moc"
