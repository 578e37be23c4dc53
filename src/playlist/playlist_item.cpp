/*
 * Makes the playlist rows and lets the list take files from outside. The three drag handlers ask
 * the same question, whether the drag carries URLs: if it does they accept it themselves,
 * otherwise QListWidget handles it. Only the drop reads the paths and emits files_dropped; adding
 * rows is left to the receiver.
 */
#include "playlist/playlist_item.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace rozodid {

QString file_name_of(const QString& path) {
    qsizetype cut = path.lastIndexOf(QLatin1Char('/'));
#ifdef _WIN32
    // Windows paths can mix both separators, so the later one counts: "C:\a/b.mkv" gives "b.mkv".
    cut = std::max(cut, path.lastIndexOf(QLatin1Char('\\')));
#endif
    return cut < 0 ? path : path.mid(cut + 1);
}

PlaylistItem::PlaylistItem(const QString& p) : QListWidgetItem(file_name_of(p)), path(p) { setToolTip(p); }

QStringList local_paths(const QMimeData* mime) {
    QStringList out;
    if (!mime) return out;
    for (const QUrl& url : mime->urls())
        if (url.isLocalFile()) out.append(url.toLocalFile());
    return out;
}

void accept_as_copy(QDropEvent* event) {
    if (!event->possibleActions().testFlag(Qt::CopyAction)) {
        event->acceptProposedAction();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

DropListWidget::DropListWidget(QWidget* parent) : QListWidget(parent) {
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void DropListWidget::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        accept_as_copy(event);
        return;
    }
    QListWidget::dragEnterEvent(event);
}

void DropListWidget::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        accept_as_copy(event);
        return;
    }
    QListWidget::dragMoveEvent(event);
}

void DropListWidget::dropEvent(QDropEvent* event) {
    if (event->mimeData() && event->mimeData()->hasUrls()) {
        const QStringList paths = local_paths(event->mimeData());
        // URLs that are not local files leave `paths` empty; the drop is then accepted without a
        // signal.
        if (!paths.isEmpty()) Q_EMIT files_dropped(paths);
        accept_as_copy(event);
        return;
    }
    QListWidget::dropEvent(event);
}

}  // namespace rozodid
