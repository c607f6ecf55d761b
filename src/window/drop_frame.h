// A clickable, focusable drop zone for folders or workbooks.
#pragma once

#include "window/clickable_frame.h"

#include <QString>
#include <QStringList>

namespace kestrune {

class DropFrame : public ClickableFrame {
    Q_OBJECT
public:
    explicit DropFrame(QWidget* parent = nullptr);

    // "idle", "hover", "selected", "optional" or "current", mirrored in the property dropState.
    void set_visual_state(const QString& state);
    const QString& visual_state() const { return _visual_state; }

signals:
    void hoverChanged(bool active);
    void pathsDropped(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString _visual_state = QStringLiteral("idle");
};

}  // namespace kestrune
