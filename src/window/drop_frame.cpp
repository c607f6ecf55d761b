// A clickable, focusable drop zone for folders or workbooks.
#include "window/drop_frame.h"

#include "widgets/widget_helpers.h"
#include "window/file_drag.h"

#include <QDragEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kestrune {

DropFrame::DropFrame(QWidget* parent) : ClickableFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setProperty("dropState", _visual_state);
}

void DropFrame::set_visual_state(const QString& state) {
    if (state == _visual_state) {
        return;
    }
    _visual_state = state;
    setProperty("dropState", state);
    refresh_widget_style(this);
}

void DropFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!accept_file_drag(event).isEmpty()) {
        emit hoverChanged(true);
    }
}

void DropFrame::dragMoveEvent(QDragMoveEvent* event) {
    if (!accept_file_drag(event).isEmpty()) {
        emit hoverChanged(true);
    }
}

void DropFrame::dragLeaveEvent(QDragLeaveEvent* event) {
    emit hoverChanged(false);
    QFrame::dragLeaveEvent(event);
}

void DropFrame::dropEvent(QDropEvent* event) {
    const QStringList paths = accept_file_drag(event);
    emit hoverChanged(false);
    if (!paths.isEmpty()) {
        emit pathsDropped(paths);
    }
}

void DropFrame::enterEvent(QEnterEvent* event) {
    emit hoverChanged(true);
    QFrame::enterEvent(event);
}

void DropFrame::leaveEvent(QEvent* event) {
    emit hoverChanged(false);
    QFrame::leaveEvent(event);
}

}  // namespace kestrune
