// Prepared e-mails to the maker: system information lines and mailto URLs.
#pragma once

#include "base/product_info.h"

#include <QString>
#include <optional>

namespace kestrune {

// Four lines without a final line break: "Kestrune <version>", "ExifTool <version>",
// "<system> <system version> (<architecture>)", "Language: <code>". Absent system values are
// detected from the running platform.
QString system_info_lines(const QString& version,
                          const QString& exiftool_version = QStringLiteral("Unknown"),
                          const QString& language = QStringLiteral("en"),
                          const std::optional<QString>& os_version = std::nullopt,
                          const std::optional<QString>& architecture = std::nullopt,
                          const std::optional<QString>& os_name = std::nullopt);

// "mailto:" + address + "?subject=" + encoded subject + "&body=" + encoded body; every byte
// of the UTF-8 texts except ASCII letters, digits and "-._~" is percent-encoded.
QString build_mailto(const QString& subject, const QString& body,
                     const QString& address = QString::fromLatin1(FEEDBACK_ADDRESS));

// A mail whose body is the prompt, three empty lines, "---" and the system information lines.
QString build_feedback_mailto(const QString& subject, const QString& prompt, const QString& version,
                              const QString& exiftool_version = QStringLiteral("Unknown"),
                              const QString& language = QStringLiteral("en"),
                              const std::optional<QString>& os_version = std::nullopt,
                              const std::optional<QString>& architecture = std::nullopt,
                              const std::optional<QString>& os_name = std::nullopt);

}  // namespace kestrune
