// The release notes window: what changed in this version and before, in the interface language.
#pragma once

#include "dialogs/rich_page.h"

#include <QDialog>
#include <QString>

class QLabel;

namespace kestrune {

class ReleaseNotesDialog : public QDialog {
    Q_OBJECT
public:
    // Fails with HelpContentError when not even the English notes can be built.
    ReleaseNotesDialog(QWidget* parent, const QString& version,
                       UrlOpener open_url = desktop_url_opener());

    QLabel* header_label = nullptr;
    QLabel* notes_label = nullptr;
};

}  // namespace kestrune
