// The compact window of one inline help message.
#pragma once

#include "dialogs/rich_page.h"

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace kestrune {

class InlineHelpDialog : public QDialog {
    Q_OBJECT
public:
    // `text` is a catalogue message, plain (paragraphs between empty lines) or rich.
    InlineHelpDialog(QWidget* parent, const QString& text,
                     UrlOpener open_url = desktop_url_opener());

    QTextBrowser* browser = nullptr;
};

}  // namespace kestrune
