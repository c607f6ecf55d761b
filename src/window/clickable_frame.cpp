// A frame that acts like a button: a left click, Return, Enter or Space emits clicked(), and
// screen readers see a button (or a radio button) they can press.
#include "window/clickable_frame.h"

#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kestrune {

namespace {

// A plain frame is a grouping to a screen reader; this one is a control with a press action
// and, for the mode cards, a checked state.
class ClickableFrameAccessible : public QAccessibleWidget {
public:
    explicit ClickableFrameAccessible(ClickableFrame* frame)
        : QAccessibleWidget(frame, frame->accessible_role()) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        const auto* frame = static_cast<const ClickableFrame*>(widget());
        state.focusable = frame->focusPolicy() != Qt::NoFocus;
        if (frame->is_checkable()) {
            state.checkable = true;
            state.checked = frame->is_checked();
        }
        return state;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            static_cast<ClickableFrame*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* clickable_frame_interface(const QString& /*class_name*/, QObject* object) {
    if (auto* frame = qobject_cast<ClickableFrame*>(object); frame != nullptr) {
        return new ClickableFrameAccessible(frame);
    }
    return nullptr;
}

}  // namespace

ClickableFrame::ClickableFrame(QWidget* parent) : QFrame(parent) {
    static const bool installed = [] {
        QAccessible::installFactory(clickable_frame_interface);
        return true;
    }();
    Q_UNUSED(installed);
}

void ClickableFrame::click() {
    if (isEnabled()) {
        emit clicked();
    }
}

void ClickableFrame::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        emit clicked();
    }
    QFrame::mousePressEvent(event);
}

void ClickableFrame::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        emit clicked();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace kestrune
