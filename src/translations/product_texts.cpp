// Texts about the product built from the catalogue: the About text and the feedback mail.
#include "translations/product_texts.h"

#include "base/feedback_email.h"
#include "translations/translations.h"

namespace kestrune {

namespace {

// Fills catalogue texts with the program's version and the ExifTool version. Both functions below
// pass the ExifTool version through this helper first: an empty or all-blank string becomes
// "Unknown", which is not translated, and other values keep even their outer spaces.
QString or_unknown(const QString& version) {
    return version.trimmed().isEmpty() ? QStringLiteral("Unknown") : version;
}

}  // namespace

QString about_text(const QString& version, const QString& exiftool_version) {
    // These names must cover each placeholder of the catalogue text, because tr leaves the whole
    // text unfilled when one lacks a value.
    return kestrune::tr(QStringLiteral("about_text"),
                        {{QStringLiteral("version"), version},
                         {QStringLiteral("exiftool_version"), or_unknown(exiftool_version)}});
}

QString feedback_mail_url(const QString& version, const QString& exiftool_version) {
    const QString subject =
        kestrune::tr(QStringLiteral("feedback_subject"), {{QStringLiteral("version"), version}});
    // The prompt is looked up without values, so braces in it stay as written.
    return build_feedback_mailto(subject, kestrune::tr(QStringLiteral("feedback_prompt")), version,
                                 or_unknown(exiftool_version), get_system_language());
}

}  // namespace kestrune
