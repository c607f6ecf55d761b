// The compact window of one inline help message.
#include "dialogs/inline_help_dialog.h"

#include "help/inline_help_text.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QStyle>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cmath>

namespace kestrune {

namespace {

// Shows one message in a window sized to its text. The widgets are built first, then the document
// is laid out at the width it will have, and the height is summed from that result and the parts
// around it.
constexpr int MIN_WIDTH = 520;
constexpr int WIDTH = 560;
constexpr int DOCUMENT_MARGIN = 12;
constexpr int MARGIN_LEFT = 18;
constexpr int MARGIN_TOP = 16;
constexpr int MARGIN_RIGHT = 18;
constexpr int MARGIN_BOTTOM = 14;
constexpr int SPACING = 12;

}  // namespace

InlineHelpDialog::InlineHelpDialog(QWidget* parent, const QString& text, UrlOpener open_url)
    : QDialog(parent) {
    setWindowTitle(kestrune::tr(QStringLiteral("inline_help_title")));
    setMinimumWidth(MIN_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(MARGIN_LEFT, MARGIN_TOP, MARGIN_RIGHT, MARGIN_BOTTOM);
    layout->setSpacing(SPACING);

    browser = make_page_browser(this, inline_help_html(text), DOCUMENT_MARGIN, open_url);
    browser->setAccessibleName(windowTitle());
    layout->addWidget(browser, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);

    // The height that shows the whole text at this width, room for a scroll bar kept.
    QTextDocument* document = browser->document();
    // The height depends on where lines wrap, so the width comes first: 560 - 18 - 18 = 524, less
    // the scroll bar, for instance 508 with one of 16 pixels.
    document->setTextWidth(WIDTH - MARGIN_LEFT - MARGIN_RIGHT -
                           browser->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    // Rounded up so that a fraction of a pixel does not cut the last line; SPACING counts once,
    // for the single gap between browser and buttons.
    const int needed = static_cast<int>(std::ceil(document->size().height())) +
                       2 * browser->frameWidth() + MARGIN_TOP + MARGIN_BOTTOM + SPACING +
                       buttons->sizeHint().height();
    // The needed height is only a proposal: inline_help_dialog_height settles the final one.
    resize(WIDTH, inline_help_dialog_height(text, needed));
}

}  // namespace kestrune
