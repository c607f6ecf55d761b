// A one-line label that shortens its text with "…" to the width it is given, so a long folder
// or file name never pushes the controls beside it out of view.
#include "widgets/elided_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace kestrune {

ElidedLabel::ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), _mode(mode) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::set_full_text(const QString& text) {
    _full_text = text;
    setAccessibleName(text);
    updateGeometry();
    _elide();
}

QSize ElidedLabel::minimumSizeHint() const {
    const QSize hint = QLabel::minimumSizeHint();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 3, hint.height()};
}

QSize ElidedLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(_full_text) + margins.left() + margins.right() + 2,
            QLabel::sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    _elide();
}

void ElidedLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // A style sheet or language switch may change the font, and with it what fits.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        _elide();
    }
}

void ElidedLabel::_elide() {
    const int width = contentsRect().width();
    const QString shown = fontMetrics().elidedText(_full_text, _mode, std::max(0, width));
    if (shown != text()) {
        setText(shown);
    }
}

}  // namespace kestrune
