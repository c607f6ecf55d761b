// The release notes window: what changed in this version and before, in the interface language.
#include "dialogs/release_notes_dialog.h"

#include "base/settings_store.h"
#include "help/release_notes_layout.h"
#include "theme/theme.h"
#include "widgets/theme_widgets.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kestrune {

namespace {

constexpr int MIN_WIDTH = 700;
constexpr int MIN_HEIGHT = 500;
constexpr int NOTES_MARGIN = 18;

}  // namespace

ReleaseNotesDialog::ReleaseNotesDialog(QWidget* parent, const QString& version, UrlOpener open_url)
    : QDialog(parent) {
    // One set of values fills the version placeholder in both the window title and the header, so
    // the two show the same version.
    const QVariantHash with_version{{QStringLiteral("version"), version}};
    // Built first: notes that cannot be built leave no half-made window behind.
    const QString notes = release_notes_layout::load_release_notes(version);
    const QString appearance = theme::read_preference(*get_settings());

    setWindowTitle(kestrune::tr(QStringLiteral("release_notes_title"), with_version));
    setMinimumSize(MIN_WIDTH, MIN_HEIGHT);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(make_page_icon(this));

    header_label = new QLabel(this);
    header_label->setTextFormat(Qt::RichText);
    header_label->setAlignment(Qt::AlignCenter);
    // The label reads its text as HTML, so the translated header is escaped after the version is
    // filled in; a "<" or "&" from either then shows as a character. The window title above is
    // passed on without escaping.
    header_label->setText(theme::style_rich_text(
        QStringLiteral("<h2 align=\"center\">%1</h2>")
            .arg(
                kestrune::tr(QStringLiteral("release_notes_header"), with_version).toHtmlEscaped()),
        appearance));
    layout->addWidget(header_label);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The label follows the width of the viewport, so its word wrap has a width to break at and
    // long notes grow downwards.
    scroll->setWidgetResizable(true);
    notes_label = new QLabel(scroll);
    notes_label->setTextFormat(Qt::RichText);
    notes_label->setWordWrap(true);
    // The same breathing room as the help page's document margin.
    notes_label->setContentsMargins(NOTES_MARGIN, 0, NOTES_MARGIN, NOTES_MARGIN);
    notes_label->setAlignment(Qt::AlignTop | Qt::AlignLeading);
    notes_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The desktop opens links; the label itself never follows them.
    notes_label->setOpenExternalLinks(false);
    notes_label->setText(
        theme::style_rich_text(theme::directed_rich_text(notes, this), appearance));
    theme::style_dialog_rich_label(notes_label, appearance);
    // The opener is captured by value because a click comes long after the constructor's parameter
    // is gone. The signal delivers the target as text, which link_url turns into a URL before it
    // is opened; whether opening succeeded is ignored here.
    connect(notes_label, &QLabel::linkActivated, this,
            [open_url](const QString& href) { open_url(link_url(href)); });
    scroll->setWidget(notes_label);
    theme::configure_dialog_scroll_area(scroll, appearance);
    // The stretch factor gives the extra height of an enlarged window to the notes, while the
    // icon, header and button keep theirs.
    layout->addWidget(scroll, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
