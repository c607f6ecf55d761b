// What the help and release-note windows share: links that open on the desktop and the
// read-only page browser.
#pragma once

#include <QString>
#include <QUrl>
#include <functional>

class QLabel;
class QTextBrowser;
class QWidget;

namespace kestrune {

// Opens a link in the system's browser or mail program; false when nothing could open it.
using UrlOpener = std::function<bool(const QUrl&)>;
UrlOpener desktop_url_opener();

// A link target as the page wrote it: the prepared mails are already percent-encoded and must
// reach the mail program byte for byte.
QUrl link_url(const QString& href);

// A frameless read-only browser showing `html` in the appearance's colours, laid out right to
// left when `parent` is, whose links go to `open_url` instead of replacing the page.
QTextBrowser* make_page_browser(QWidget* parent, const QString& html, int document_margin,
                                const UrlOpener& open_url);

// The application icon scaled to fit 64 × 64 pixels, centred.
QLabel* make_page_icon(QWidget* parent);

}  // namespace kestrune
