// A plain window that shows one rich-text page (the help or the release notes) with an OK button.
#include "dialogs/page_dialog.h"

#include "app/settings_store.h"
#include "theme/theme.h"
#include "theme/theme_widgets.h"

#include <QDialogButtonBox>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace kestrune {

PageDialog::PageDialog(const QString& title, const QString& html, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(title);
    resize(640, 560);
    auto* layout = new QVBoxLayout(this);
    const QString appearance = theme::read_preference(*get_settings());
    browser = new QTextBrowser(this);
    browser->setOpenExternalLinks(true);
    browser->setAccessibleName(title);
    browser->setHtml(theme::style_rich_text(html, appearance));
    theme::style_dialog_rich_label(browser, appearance);
    layout->addWidget(browser, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
