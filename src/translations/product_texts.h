// Texts about the product built from the catalogue: the About text and the feedback mail.
#pragma once

#include <QString>

namespace kestrune {

// The About window's rich text in the language in force; "Unknown" stands for a missing
// ExifTool version.
QString about_text(const QString& version, const QString& exiftool_version);

// The mailto URL of the feedback mail: the translated subject and prompt, and the system lines
// naming both versions and the language code in force.
QString feedback_mail_url(const QString& version, const QString& exiftool_version);

}  // namespace kestrune
