// The compact window of one inline help message.
#include "dialogs/inline_help_dialog.h"

#include "help/inline_help_text.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int MIN_WIDTH = 520;
constexpr int WIDTH = 560;
constexpr int DOCUMENT_MARGIN = 12;

}  // namespace

InlineHelpDialog::InlineHelpDialog(QWidget* parent, const QString& text, UrlOpener open_url)
    : QDialog(parent) {
    setWindowTitle(kestrune::tr(QStringLiteral("inline_help_title")));
    setMinimumWidth(MIN_WIDTH);
    resize(WIDTH, inline_help_dialog_height(text));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(12);

    browser = make_page_browser(this, inline_help_html(text), DOCUMENT_MARGIN, open_url);
    browser->setAccessibleName(windowTitle());
    layout->addWidget(browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
