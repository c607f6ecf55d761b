// The small "?" button beside a part of the main window that explains it in a compact window.
#include "dialogs/inline_help_button.h"

#include "dialogs/inline_help_dialog.h"
#include "translations/translations.h"
#include "workflow/workflow_rules.h"

namespace kestrune {

namespace {

// Opens a modal window with one catalogue message on each click. The button holds only catalogue
// keys, never translated text, so its texts can be built again at any time; the constructor and
// set_topic_key both go through retranslate for that.
constexpr int BUTTON_SIZE = 20;

}  // namespace

InlineHelpButton::InlineHelpButton(const QString& message_key, QWidget* parent)
    : QToolButton(parent), run_dialog([](QDialog& dialog) { return dialog.exec(); }),
      _message_key(message_key) {
    setObjectName(QStringLiteral("inlineHelpButton"));
    setText(QStringLiteral("?"));
    setAutoRaise(true);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(BUTTON_SIZE, BUTTON_SIZE);
    setCursor(Qt::PointingHandCursor);
    retranslate();
    connect(this, &QToolButton::clicked, this, &InlineHelpButton::_show_help);
}

void InlineHelpButton::set_topic_key(const QString& topic_key) {
    _topic_key = topic_key;
    retranslate();
}

void InlineHelpButton::retranslate() {
    setToolTip(kestrune::tr(QStringLiteral("inline_help_hint")));
    // Without a topic the button gets the general name; the early return keeps an empty key out of
    // the lookup below.
    if (_topic_key.isEmpty()) {
        setAccessibleName(kestrune::tr(QStringLiteral("inline_help_accessible")));
        return;
    }
    setAccessibleName(
        kestrune::tr(QStringLiteral("inline_help_accessible_topic"),
                     {{QStringLiteral("topic"), step_title_text(kestrune::tr(_topic_key))}}));
}

void InlineHelpButton::_show_help() {
    // The dialog lives on the stack, so whatever replaces run_dialog must be done with it when it
    // returns.
    InlineHelpDialog dialog(window(), kestrune::tr(_message_key), open_url);
    run_dialog(dialog);
}

}  // namespace kestrune
