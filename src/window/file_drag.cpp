// Taking local files from a drag, and the scrolling workflow surface that accepts drops.
#include "window/file_drag.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

namespace kestrune {

QStringList accept_file_drag(QDropEvent* event) {
    if (event == nullptr) {
        return {};
    }
    const QMimeData* data = event->mimeData();
    if (data == nullptr || !data->hasUrls()) {
        event->ignore();
        return {};
    }
    QStringList paths;
    for (const QUrl& url : data->urls()) {
        // Other links are skipped without refusing the drag: two local files and one web address
        // give two paths.
        if (!url.isLocalFile()) {
            continue;
        }
        const QString path = url.toLocalFile();
        if (!path.isEmpty()) {
            paths.append(path);
        }
    }
    // Reached when the drag has links but none of them names a local file.
    if (paths.isEmpty()) {
        event->ignore();
        return {};
    }
    // The user's files are only read: a drop must never move them.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return paths;
}

WorkflowScrollArea::WorkflowScrollArea(QWidget* parent) : QScrollArea(parent) {
    setAcceptDrops(true);
    // The viewport covers the area's contents and is the widget a drag meets there. QScrollArea
    // passes its drag events on to the handlers below.
    viewport()->setAcceptDrops(true);
}

void WorkflowScrollArea::dragEnterEvent(QDragEnterEvent* event) {
    const QStringList paths = accept_file_drag(event);
    if (!paths.isEmpty()) {
        emit pathsHovered(paths);
    }
}

// The paths are read afresh and pathsHovered is emitted again on each accepted move.
void WorkflowScrollArea::dragMoveEvent(QDragMoveEvent* event) {
    const QStringList paths = accept_file_drag(event);
    if (!paths.isEmpty()) {
        emit pathsHovered(paths);
    }
}

void WorkflowScrollArea::dragLeaveEvent(QDragLeaveEvent* event) {
    emit dragEnded();
    event->accept();
}

void WorkflowScrollArea::dropEvent(QDropEvent* event) {
    const QStringList paths = accept_file_drag(event);
    // A drop brings no leave event, so the end of the drag is announced here, even when no path
    // was usable, and before pathsDropped.
    emit dragEnded();
    if (!paths.isEmpty()) {
        emit pathsDropped(paths);
    }
}

}  // namespace kestrune
