// The About window: the logo, the versions of Kestrune and ExifTool, credits and an OK button.
#include "dialogs/about_dialog.h"

#include "base/app_constants.h"
#include "base/resource_directory.h"
#include "base/settings_store.h"
#include "theme/theme.h"
#include "widgets/theme_widgets.h"
#include "translations/product_texts.h"
#include "translations/translations.h"

#include <QDialogButtonBox>
#include <QFont>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace kestrune {

// Builds the whole window in the constructor: logo, rich text and OK button stacked in one column.
// The text passes through three steps, from the inside out: about_text fills in the two versions,
// directed_rich_text adapts the page to this window, and style_rich_text applies the appearance
// read from the settings. That happens once, so an open window keeps the look it started with.
AboutDialog::AboutDialog(QWidget* parent, const QString& exiftool_version) : QDialog(parent) {
    const QString version = QString::fromLatin1(VERSION_NUMBER);
    setWindowTitle(
        kestrune::tr(QStringLiteral("about_title"), {{QStringLiteral("version"), version}}));
    auto* layout = new QVBoxLayout(this);

    auto* logo_label = new QLabel(this);
    logo_label->setPixmap(QPixmap(ICON_PATH()));
    logo_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(logo_label);

    text_label = new QLabel(this);
    text_label->setTextFormat(Qt::RichText);
    text_label->setText(theme::style_rich_text(
        theme::directed_rich_text(about_text(version, exiftool_version), this),
        theme::read_preference(*get_settings())));
    text_label->setWordWrap(true);
    QFont font;
    font.setPointSize(12);
    text_label->setFont(font);
    // The label opens a clicked link itself instead of emitting linkActivated, which nothing here
    // handles; the flags below also make links reachable by keyboard.
    text_label->setOpenExternalLinks(true);
    text_label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    layout->addWidget(text_label);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
