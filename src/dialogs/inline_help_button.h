// The small "?" button beside a part of the main window that explains it in a compact window.
#pragma once

#include "dialogs/rich_page.h"

#include <QString>
#include <QToolButton>
#include <functional>

class QDialog;

namespace kestrune {

class InlineHelpButton : public QToolButton {
    Q_OBJECT
public:
    // `message_key` is the catalogue key of the explanation, read anew at every click so that it
    // follows the interface language.
    explicit InlineHelpButton(const QString& message_key, QWidget* parent = nullptr);

    // What the button explains, as a catalogue key (a step title keeps only its name): a
    // screen reader then hears "Help: Workflow" rather than one of several plain "Help"s.
    void set_topic_key(const QString& topic_key);

    // The tooltip and accessible name in the interface language in force.
    void retranslate();
    const QString& message_key() const { return _message_key; }

    // Runs the help window modally (the owning window routes it through its dialog seam) and
    // opens its links; both default to the real thing.
    std::function<int(QDialog&)> run_dialog;
    UrlOpener open_url = desktop_url_opener();

private:
    void _show_help();

    QString _message_key;
    QString _topic_key;
};

}  // namespace kestrune
