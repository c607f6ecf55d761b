// A one-line label that shortens its text with "…" to the width it is given, so a long folder
// or file name never pushes the controls beside it out of view.
#pragma once

#include <QLabel>

namespace kestrune {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // The whole text; what is shown is shortened to fit. A screen reader gets the whole text.
    void set_full_text(const QString& text);
    const QString& full_text() const { return _full_text; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void _elide();

    Qt::TextElideMode _mode;
    QString _full_text;
};

}  // namespace kestrune
