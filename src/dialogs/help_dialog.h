// The help window: the long help page of the interface language with the application icon.
#pragma once

#include "dialogs/rich_page.h"

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace kestrune {

class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // The page names `exiftool_version` in its prepared support mail.
    explicit HelpDialog(QWidget* parent = nullptr,
                        const QString& exiftool_version = QStringLiteral("Unknown"),
                        UrlOpener open_url = desktop_url_opener());

    QTextBrowser* browser = nullptr;
};

}  // namespace kestrune
