// Taking local files from a drag, and the scrolling workflow surface that accepts drops.
#pragma once

#include <QScrollArea>
#include <QStringList>

class QDropEvent;

namespace kestrune {

// The local file paths of a drag, in dragged order; the event is accepted as a copy when there
// are any and ignored otherwise (empty result). Enter and move events are drop events too.
QStringList accept_file_drag(QDropEvent* event);

// The scroll area that carries the step cards; it and its viewport take drops of local files.
class WorkflowScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit WorkflowScrollArea(QWidget* parent = nullptr);

signals:
    void pathsHovered(const QStringList& paths);
    void pathsDropped(const QStringList& paths);
    void dragEnded();

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
};

}  // namespace kestrune
