// Prepared e-mails to the maker: system information lines and mailto URLs.
#include "base/feedback_email.h"

#include <QSysInfo>
#include <QUrl>

#if defined(Q_OS_UNIX)
#include <sys/utsname.h>
#endif

namespace kestrune {

namespace {

// The platform's own name for itself, as the system reports it ("Windows", "Darwin", "Linux").
QString platform_system_name() {
    const QString kernel = QSysInfo::kernelType();
    if (kernel == u"winnt") {
        return QStringLiteral("Windows");
    }
    if (kernel == u"darwin") {
        return QStringLiteral("Darwin");
    }
    // An empty name is passed on as it is; system_info_lines() picks the word to show for it.
    if (kernel.isEmpty()) {
        return {};
    }
    // Other kernels only get a capital first letter: "linux" becomes "Linux".
    return kernel.left(1).toUpper() + kernel.mid(1);
}

QString platform_version() {
#if defined(Q_OS_WIN) || defined(Q_OS_MACOS)
    // The Windows release ("10", "11") or the macOS product version ("14.4").
    return QSysInfo::productVersion();
#else
    return QSysInfo::kernelVersion();
#endif
}

QString platform_machine() {
#if defined(Q_OS_UNIX)
    utsname names{};
    // uname() reports success with a value that is not negative, and 0 is what is accepted here;
    // on failure the architecture stays empty.
    if (uname(&names) == 0) {
        return QString::fromLocal8Bit(names.machine);
    }
    return {};
#else
    // Windows reports its machine types in its own spelling.
    const QString architecture = QSysInfo::currentCpuArchitecture();
    if (architecture == u"x86_64") {
        return QStringLiteral("AMD64");
    }
    if (architecture == u"arm64") {
        return QStringLiteral("ARM64");
    }
    // "i386" becomes "x86"; an architecture not named above keeps Qt's spelling.
    return architecture == u"i386" ? QStringLiteral("x86") : architecture;
#endif
}

QString or_unknown(const QString& text) {
    return text.isEmpty() ? QStringLiteral("Unknown") : text;
}

}  // namespace

QString system_info_lines(const QString& version, const QString& exiftool_version,
                          const QString& language, const std::optional<QString>& os_version,
                          const std::optional<QString>& architecture,
                          const std::optional<QString>& os_name) {
    // A name passed in goes through the same mapping as a detected one, so "Darwin" from the
    // caller is shown as "macOS" too.
    QString system = os_name.value_or(platform_system_name());
    if (system == u"Darwin") {
        system = QStringLiteral("macOS");
    } else if (system.isEmpty()) {
        system = QStringLiteral("Windows");
    }
    // An override that is present but empty also ends as "Unknown", because the check comes after
    // the choice between override and detection.
    const QString release = or_unknown(os_version.value_or(platform_version()));
    const QString machine = architecture.value_or(platform_machine());
    // One arg() call with all the texts fills the markers in a single pass. With chained calls, a
    // "%2" inside the version text would be taken for a marker and replaced by the next value.
    return QStringLiteral("Kestrune %1\nExifTool %2\n%3 %4 (%5)\nLanguage: %6")
        .arg(version, exiftool_version, system, release, machine, language);
}

QString build_mailto(const QString& subject, const QString& body, const QString& address) {
    // Subject and body are encoded separately, before they are joined, so their own "&" or line
    // breaks cannot end a field: "a & b" becomes "a%20%26%20b". The address goes in unchanged, so
    // the caller must pass one that is already fit for a URL.
    return QStringLiteral("mailto:") + address + QStringLiteral("?subject=") +
           QString::fromLatin1(QUrl::toPercentEncoding(subject)) + QStringLiteral("&body=") +
           QString::fromLatin1(QUrl::toPercentEncoding(body));
}

QString build_feedback_mailto(const QString& subject, const QString& prompt, const QString& version,
                              const QString& exiftool_version, const QString& language,
                              const std::optional<QString>& os_version,
                              const std::optional<QString>& architecture,
                              const std::optional<QString>& os_name) {
    const QString body =
        prompt + QStringLiteral("\n\n\n\n---\n") +
        system_info_lines(version, exiftool_version, language, os_version, architecture, os_name);
    return build_mailto(subject, body);
}

}  // namespace kestrune
