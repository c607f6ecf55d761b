// A keyboard-accessible card that stands for one workflow mode.
#include "window/mode_card.h"

#include "widgets/widget_helpers.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace kestrune {

// Builds a focusable card from an indicator, a title and a hidden description, and mirrors its
// state into dynamic properties that a style sheet can match. The properties start as false, in
// step with the header's unselected default. After that, set_selected and the hover and focus
// handlers change a property and then call refresh_widget_style, since changing a property does
// not restyle a widget by itself.
ModeCard::ModeCard(QWidget* parent) : ClickableFrame(parent) {
    setProperty("modeCard", true);
    setProperty("selected", false);
    setProperty("hovered", false);
    setProperty("focused", false);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setMinimumHeight(62);

    indicator = new QFrame(this);
    indicator->setObjectName(QStringLiteral("modeIndicator"));
    indicator->setProperty("selected", false);
    indicator->setFixedSize(14, 14);

    title_label = new QLabel(this);
    QFont title_font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    title_font.setPointSize(11);
    title_font.setWeight(QFont::DemiBold);
    title_label->setFont(title_font);
    title_label->setWordWrap(true);

    description_label = new QLabel(this);
    description_label->setProperty("role", QStringLiteral("secondary"));
    description_label->setWordWrap(true);
    description_label->setStyleSheet(QStringLiteral("font-size: 10px;"));
    description_label->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(0);
    auto* title_row = new QHBoxLayout();
    title_row->setSpacing(8);
    // Top alignment keeps the indicator beside the first line when a long title wraps.
    title_row->addWidget(indicator, 0, Qt::AlignTop);
    title_row->addWidget(title_label, 1);
    layout->addLayout(title_row);
    layout->addWidget(description_label);
    // Spare height goes below the texts, so the title stays at the top of a card taller than its
    // content.
    layout->addStretch(1);
}

void ModeCard::set_texts(const QString& title, const QString& description) {
    title_label->setText(title);
    description_label->setText(description);
    setAccessibleName(title);
    // The description label is hidden, so this is how its text reaches a screen reader.
    setAccessibleDescription(description);
}

void ModeCard::set_selected(bool selected) {
    // Setting the same value again neither restyles the card nor announces a change.
    if (selected == _selected) {
        return;
    }
    _selected = selected;
    setProperty("selected", selected);
    indicator->setProperty("selected", selected);
    refresh_widget_style(indicator);
    refresh_widget_style(this);
    QAccessible::State changed;
    // This marks which state changed, not its new value, so it is true on deselection too. The
    // value itself comes from is_checked, which is why _selected is stored before the event goes
    // out.
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
}

void ModeCard::_set_flag(const char* name, bool value) {
    setProperty(name, value);
    refresh_widget_style(this);
}

void ModeCard::enterEvent(QEnterEvent* event) {
    _set_flag("hovered", true);
    QFrame::enterEvent(event);
}

void ModeCard::leaveEvent(QEvent* event) {
    _set_flag("hovered", false);
    QFrame::leaveEvent(event);
}

void ModeCard::focusInEvent(QFocusEvent* event) {
    _set_flag("focused", true);
    QFrame::focusInEvent(event);
}

void ModeCard::focusOutEvent(QFocusEvent* event) {
    _set_flag("focused", false);
    QFrame::focusOutEvent(event);
}

}  // namespace kestrune
