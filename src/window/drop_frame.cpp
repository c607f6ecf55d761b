// A clickable, focusable drop zone for folders or workbooks: an icon over a line of text and
// an optional second line, pressed like a button.
#include "window/drop_frame.h"

#include "widgets/widget_helpers.h"
#include "window/file_drag.h"

#include <QDragEnterEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kestrune {

DropFrame::DropFrame(const QIcon& icon, int icon_size, const QMargins& margins, QWidget* parent)
    : ClickableFrame(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setCursor(Qt::PointingHandCursor);
    // The style property starts with the member's default, "idle", so the two agree before
    // set_visual_state is first called.
    setProperty("dropState", _visual_state);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(margins);
    layout->setSpacing(3);
    icon_label = new QLabel(this);
    icon_label->setPixmap(icon.pixmap(icon_size, icon_size));
    icon_label->setAlignment(Qt::AlignCenter);
    primary_label = new QLabel(this);
    primary_label->setAlignment(Qt::AlignCenter);
    primary_label->setWordWrap(true);
    primary_label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    secondary_label = new QLabel(this);
    secondary_label->setProperty("role", QStringLiteral("secondary"));
    secondary_label->setStyleSheet(QStringLiteral("font-size: 10px;"));
    secondary_label->setAlignment(Qt::AlignCenter);
    secondary_label->setWordWrap(true);
    // Stays hidden even when set_texts gives it text, because that method does not show it.
    secondary_label->hide();
    // Every click lands on the zone, and a screen reader reads the zone, not its parts.
    for (QLabel* label : {icon_label, primary_label, secondary_label}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        layout->addWidget(label);
    }
}

void DropFrame::set_texts(const QString& primary, const QString& secondary) {
    primary_label->setText(primary);
    secondary_label->setText(secondary);
    setAccessibleName(primary);
    setAccessibleDescription(secondary);
}

// The class never calls this itself: it reports hovering through hoverChanged and leaves the look
// to its owner. An unchanged state returns early, which spares a restyle when the same state is
// set again and again.
void DropFrame::set_visual_state(const QString& state) {
    if (state == _visual_state) {
        return;
    }
    _visual_state = state;
    setProperty("dropState", state);
    // Qt does not re-evaluate style sheet rules when a dynamic property changes, so the new state
    // would not show without this.
    refresh_widget_style(this);
}

void DropFrame::dragEnterEvent(QDragEnterEvent* event) {
    if (!accept_file_drag(event).isEmpty()) {
        emit hoverChanged(true);
    }
}

// Every accepted move emits hoverChanged(true) again, so receivers must cope with repeats.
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
    // Qt sends no leave event after a drop, so the hover is ended here, also for a drop without
    // usable paths. It goes out before pathsDropped, so a receiver that sets a new look for the
    // paths is not overruled by it.
    emit hoverChanged(false);
    if (!paths.isEmpty()) {
        emit pathsDropped(paths);
    }
}

// The mouse pointer uses the same signal as a drag; receivers cannot tell the two apart.
void DropFrame::enterEvent(QEnterEvent* event) {
    emit hoverChanged(true);
    QFrame::enterEvent(event);
}

void DropFrame::leaveEvent(QEvent* event) {
    emit hoverChanged(false);
    QFrame::leaveEvent(event);
}

}  // namespace kestrune
