// The help window: the long help page of the interface language with the application icon.
#include "dialogs/help_dialog.h"

#include "help/help_layout.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kestrune {

namespace {

// Puts one help page, loaded for the system language, into a browser between an icon and an OK
// button. Loading, icon and browser come from shared helpers, and the caller's link opener is
// handed on to the browser.
constexpr int MIN_WIDTH = 700;
constexpr int MIN_HEIGHT = 500;
constexpr int DOCUMENT_MARGIN = 18;

}  // namespace

HelpDialog::HelpDialog(QWidget* parent, const QString& exiftool_version, UrlOpener open_url)
    : QDialog(parent) {
    setWindowTitle(kestrune::tr(QStringLiteral("help_title")));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make_page_icon(this));

    // The default argument only covers a caller that leaves the version out; one that passes an
    // empty string gets "Unknown" here.
    const QString page = help_layout::load_help_content(
        get_system_language(),
        exiftool_version.isEmpty() ? QStringLiteral("Unknown") : exiftool_version);
    browser = make_page_browser(this, page, DOCUMENT_MARGIN, open_url);
    browser->setAccessibleName(windowTitle());
    // The only stretch in the column, so extra height goes to the page.
    layout->addWidget(browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
