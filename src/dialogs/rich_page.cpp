// What the help and release-note windows share: links that open on the desktop and the
// read-only page browser.
#include "dialogs/rich_page.h"

#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "theme/theme.h"
#include "widgets/theme_widgets.h"

#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPixmap>
#include <QTextBrowser>

namespace kestrune {

namespace {

constexpr int ICON_SIZE = 64;

}  // namespace

UrlOpener desktop_url_opener() {
    return [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

QUrl link_url(const QString& href) {
    return QUrl::fromEncoded(href.toUtf8(), QUrl::TolerantMode);
}

QTextBrowser* make_page_browser(QWidget* parent, const QString& html, int document_margin,
                                const UrlOpener& open_url) {
    const QString appearance = theme::read_preference(*get_settings());
    auto* browser = new QTextBrowser(parent);
    browser->setFrameShape(QFrame::NoFrame);
    browser->setReadOnly(true);
    // A click on a link must not navigate the page away; the desktop opens it instead.
    browser->setOpenLinks(false);
    browser->setOpenExternalLinks(false);
    browser->document()->setDocumentMargin(document_margin);
    browser->setHtml(theme::style_rich_text(theme::directed_rich_text(html, parent), appearance));
    theme::style_dialog_rich_label(browser, appearance);
    QObject::connect(browser, &QTextBrowser::anchorClicked, browser,
                     [open_url](const QUrl& url) { open_url(url); });
    return browser;
}

QLabel* make_page_icon(QWidget* parent) {
    auto* label = new QLabel(parent);
    const QPixmap icon(ICON_PATH());
    if (!icon.isNull()) {
        label->setPixmap(
            icon.scaled(ICON_SIZE, ICON_SIZE, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    label->setAlignment(Qt::AlignCenter);
    return label;
}

}  // namespace kestrune
