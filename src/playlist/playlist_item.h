// One row of the playlist, and the list widget that takes files dropped on it.
#pragma once

#include <QListWidget>
#include <QListWidgetItem>
#include <QString>
#include <QStringList>

class QDropEvent;
class QMimeData;

namespace rozodid {

// Shows the file's name, with the full path as tooltip. `path` is kept
// exactly as it was added (not normalised, not made absolute).
class PlaylistItem : public QListWidgetItem {
public:
    explicit PlaylistItem(const QString& path);
    const QString path;
};

// The file name of a path: its last component ("/a/b.mkv" -> "b.mkv").
QString file_name_of(const QString& path);

// The local file paths of the URLs in `mime`, in their order; others skipped.
QStringList local_paths(const QMimeData* mime);

// Accepts a drag or drop of files as a copy whenever the source offers one.
// Answering a proposed move (Shift held) would have the source, Windows
// Explorer for one, delete the files once they were dropped.
void accept_as_copy(QDropEvent* event);

// A list that takes files dropped from outside and reports them through
// files_dropped. Rows cannot be dragged within it or out of it.
class DropListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit DropListWidget(QWidget* parent = nullptr);

Q_SIGNALS:
    void files_dropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace rozodid
