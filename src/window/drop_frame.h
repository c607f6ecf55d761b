// A clickable, focusable drop zone for folders or workbooks: an icon over a line of text and
// an optional second line, pressed like a button.
#pragma once

#include "window/clickable_frame.h"

#include <QMargins>
#include <QString>
#include <QStringList>

class QIcon;
class QLabel;

namespace kestrune {

class DropFrame : public ClickableFrame {
    Q_OBJECT
public:
    // A zone with `icon` at `icon_size` pixels over its texts, inside `margins`.
    DropFrame(const QIcon& icon, int icon_size, const QMargins& margins, QWidget* parent = nullptr);

    // "idle", "hover", "selected", "optional" or "current", mirrored in the property dropState.
    void set_visual_state(const QString& state);
    const QString& visual_state() const { return _visual_state; }

    // The zone's lines; the first is also what a screen reader calls the zone.
    void set_texts(const QString& primary, const QString& secondary);

    QLabel* icon_label = nullptr;
    QLabel* primary_label = nullptr;
    QLabel* secondary_label = nullptr;  // hidden unless shown by the window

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
