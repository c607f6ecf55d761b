// Small shared helpers of the window frame: restyling, button fitting, showing a saved file.
#include "app/widget_helpers.h"

#include "app/hidden_process.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStyle>
#include <QTextStream>
#include <QUrl>
#include <algorithm>

namespace kestrune {

// Restyles widgets, sizes text buttons and shows a saved file in the system's file manager. The
// first two helpers ignore a null pointer. Revealing a file picks one platform branch at compile
// time and never waits for the file manager; a launch that fails ends as a line on standard
// output, not as an error to the caller.
void refresh_widget_style(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

// The width floor is the larger of the button's size hint and min_floor: a hint of 84 with a floor
// of 96 gives 96, a hint of 120 gives 120. The result is fixed at the time of the call, so a later
// text change needs another call.
void fit_text_button(QAbstractButton* button, int min_floor) {
    if (button == nullptr) {
        return;
    }
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setMinimumWidth(0);
    button->setMinimumWidth(std::max(button->sizeHint().width(), min_floor));
}

namespace {

void report_reveal_failure(const QString& error) {
    QTextStream(stdout) << "Could not reveal exported file in Explorer: " << error << Qt::endl;
}

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// Fallback that opens the parent folder without selecting the file.
void open_containing_folder(const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
        report_reveal_failure(QStringLiteral("no file manager could open the folder"));
    }
}
#endif

}  // namespace

void reveal_in_finder(const QString& file_path) {
    const QString path = QFileInfo(file_path).absoluteFilePath();
#if defined(Q_OS_WIN)
    QProcess process;
    apply_hidden_process_settings(process);
    process.setProgram(QStringLiteral("explorer"));
    // The switch and the path are separate arguments, so a path with blanks is quoted by itself
    // and the switch stays outside the quotes.
    process.setArguments({QStringLiteral("/select,"), QDir::toNativeSeparators(path)});
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Success means only that the program was launched; its exit code is not seen.
    if (!process.startDetached()) {
        report_reveal_failure(process.errorString());
    }
#elif defined(Q_OS_MACOS)
    if (!QProcess::startDetached(QStringLiteral("open"), {QStringLiteral("-R"), path})) {
        report_reveal_failure(QStringLiteral("open -R could not be started"));
    }
#else
    // The freedesktop file-manager interface selects the file in its folder; a desktop without
    // it gets the folder opened instead. dbus-send runs in the background, so nothing waits.
    auto* process = new QProcess();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // A non-zero exit, such as for an error reply when no file manager offers the interface, leads
    // to the folder fallback.
    QObject::connect(process, &QProcess::finished, process,
                     [process, path](int exit_code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exit_code != 0) {
                             open_containing_folder(path);
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, path](QProcess::ProcessError error) {
                         // A process that fails to start never emits finished, so the fallback and
                         // the deletion happen here. A crash emits both signals and is left to the
                         // handler above, or the folder would open twice.
                         if (error == QProcess::FailedToStart) {
                             open_containing_folder(path);
                             process->deleteLater();
                         }
                     });
    // Started after both handlers are connected, so that an early failure is not missed.
    process->start(
        QStringLiteral("dbus-send"),
        {QStringLiteral("--session"), QStringLiteral("--print-reply"),
         QStringLiteral("--dest=org.freedesktop.FileManager1"),
         QStringLiteral("--type=method_call"), QStringLiteral("/org/freedesktop/FileManager1"),
         QStringLiteral("org.freedesktop.FileManager1.ShowItems"),
         QStringLiteral("array:string:") + QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded),
         QStringLiteral("string:")});
#endif
}

}  // namespace kestrune
