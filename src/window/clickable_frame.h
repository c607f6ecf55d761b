// A frame that acts like a button: a left click, Return, Enter or Space emits clicked(), and
// screen readers see a button (or a radio button) they can press.
#pragma once

#include <QAccessible>
#include <QFrame>

namespace kestrune {

class ClickableFrame : public QFrame {
    Q_OBJECT
public:
    explicit ClickableFrame(QWidget* parent = nullptr);

    // What a screen reader is told the frame is, and whether it shows a checked state.
    virtual QAccessible::Role accessible_role() const { return QAccessible::Button; }
    virtual bool is_checkable() const { return false; }
    virtual bool is_checked() const { return false; }

    // The press of a screen reader: the same as a click, if enabled.
    void click();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kestrune
