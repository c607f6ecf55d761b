// A frame that acts like a button: a left click, Return, Enter or Space emits clicked().
#pragma once

#include <QFrame>

namespace kestrune {

class ClickableFrame : public QFrame {
    Q_OBJECT
public:
    explicit ClickableFrame(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace kestrune
