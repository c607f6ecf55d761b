// What differs between Windows, macOS and the other systems in starting child processes,
// showing a file in the file manager and taking a path apart.
#include "base/platform_commands.h"

#include <QUrl>
#include <algorithm>

#ifdef Q_OS_WIN
#include <windows.h>
// Turns a platform value into process settings, a command that shows a file, or the place where a
// file name begins. Apart from host_platform(), the functions take the platform as an argument and
// so give the same answer on every build. The reveal command builds on the hidden-process
// settings, and the lock-file name on the file-name search. In Windows builds these assertions
// stop compilation if the header's own constants differ from the system's.
static_assert(kestrune::WINDOWS_CREATE_NO_WINDOW == CREATE_NO_WINDOW);
static_assert(kestrune::WINDOWS_CREATE_NEW_PROCESS_GROUP == CREATE_NEW_PROCESS_GROUP);
static_assert(kestrune::WINDOWS_STARTF_USESHOWWINDOW == STARTF_USESHOWWINDOW);
static_assert(kestrune::WINDOWS_SW_HIDE == SW_HIDE);
#endif

namespace kestrune {

Platform host_platform() {
#if defined(Q_OS_WIN)
    return Platform::windows;
#elif defined(Q_OS_MACOS)
    return Platform::macos;
#else
    return Platform::other;
#endif
}

HiddenProcessSettings hidden_process_settings(Platform platform) {
    if (platform != Platform::windows) {
        return {};
    }
    return {WINDOWS_CREATE_NO_WINDOW, WINDOWS_STARTF_USESHOWWINDOW, WINDOWS_SW_HIDE};
}

ProgramCall reveal_command(Platform platform, const QString& absolute_path) {
    switch (platform) {
    case Platform::windows: {
        // Explorer parses its own command line and takes only backslashes in the path.
        QString native = absolute_path;
        native.replace(u'/', u'\\');
        HiddenProcessSettings settings = hidden_process_settings(platform);
        // Or-ing keeps the no-window flag: 0x08000000 with 0x00000200 gives 0x08000200.
        settings.creation_flags |= WINDOWS_CREATE_NEW_PROCESS_GROUP;
        return {QStringLiteral("explorer"), {QStringLiteral("/select,"), native}, settings};
    }
    case Platform::macos:
        return {QStringLiteral("open"), {QStringLiteral("-R"), absolute_path}, {}};
    case Platform::other:
        break;
    }
    return {QStringLiteral("dbus-send"),
            {QStringLiteral("--session"), QStringLiteral("--print-reply"),
             QStringLiteral("--dest=org.freedesktop.FileManager1"),
             QStringLiteral("--type=method_call"), QStringLiteral("/org/freedesktop/FileManager1"),
             QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
             QStringLiteral("array:string:") +
                 QUrl::fromLocalFile(absolute_path).toString(QUrl::FullyEncoded),
             QStringLiteral("string:")},
            {}};
}

qsizetype file_name_start(Platform platform, QStringView path) {
    // lastIndexOf() gives -1 when there is no slash, so adding one makes the whole path the name.
    qsizetype start = path.lastIndexOf(u'/') + 1;
    if (platform == Platform::windows) {
        start = std::max(start, path.lastIndexOf(u'\\') + 1);
        // "C:book.xlsx" names book.xlsx in drive C's current folder.
        const bool drive =
            path.size() >= 2 && path[1] == u':' && path[0].isLetter() && path[0].unicode() < 0x80;
        if (drive) {
            // The larger value wins, so a later separator still counts: "C:book.xlsx" goes from 0
            // to 2, while "C:\a\b.xlsx" stays at 5.
            start = std::max<qsizetype>(start, 2);
        }
    }
    return start;
}

QString excel_lock_sidecar(Platform platform, const QString& path) {
    const qsizetype start = file_name_start(platform, path);
    // The marker goes between folder and name: "/x/book.xlsx" splits at 3 and gives
    // "/x/~$book.xlsx".
    return path.left(start) + QStringLiteral("~$") + path.mid(start);
}

}  // namespace kestrune
