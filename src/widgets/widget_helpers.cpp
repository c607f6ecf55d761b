// Small shared helpers of the window frame: restyling, button fitting, showing a saved file.
#include "widgets/widget_helpers.h"

#include "base/hidden_process.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStyle>
#include <QTextStream>
#include <QUrl>
#include <algorithm>

namespace kestrune {

// Three independent helpers that keep no state between calls. Two adjust a live widget through
// Qt's style and size hint and do nothing for null. The third takes a program, its arguments and
// settings from reveal_command, then splits by platform: a detached process, or a watched one
// whose failure falls back to opening the folder.
void refresh_widget_style(QWidget* widget) {
    if (widget == nullptr) {
        return;
    }
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

void fit_text_button(QAbstractButton* button, int min_floor) {
    if (button == nullptr) {
        return;
    }
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    button->setMinimumWidth(0);
    // A size hint of 64 with a floor of 80 gives 80, a hint of 120 gives 120. The width is
    // measured now, so a later change of text needs another call.
    button->setMinimumWidth(std::max(button->sizeHint().width(), min_floor));
}

namespace {

void report_reveal_failure(const QString& error) {
    QTextStream(stdout) << "Could not reveal exported file in Explorer: " << error << Qt::endl;
}

void open_containing_folder(const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()))) {
        report_reveal_failure(QStringLiteral("no file manager could open the folder"));
    }
}

}  // namespace

void reveal_in_finder(const QString& file_path) {
    const QString path = QFileInfo(file_path).absoluteFilePath();
    const Platform platform = host_platform();
    const ProgramCall call = reveal_command(platform, path);
    if (platform != Platform::other) {
        QProcess process;
        apply_process_settings(process, call.settings);
        process.setProgram(call.program);
        process.setArguments(call.arguments);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // The detached program outlives the local QProcess, so only a failure to start can be
        // noticed here.
        if (!process.startDetached()) {
            report_reveal_failure(process.errorString());
        }
        return;
    }
    // A desktop without the freedesktop file-manager interface gets the folder opened instead.
    // dbus-send runs in the background, so nothing waits.
    auto* process = new QProcess();
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Runs after this function has returned, so the path is captured by value and the process
    // deletes itself through the event loop.
    QObject::connect(process, &QProcess::finished, process,
                     [process, path](int exit_code, QProcess::ExitStatus status) {
                         if (status != QProcess::NormalExit || exit_code != 0) {
                             open_containing_folder(path);
                         }
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, path](QProcess::ProcessError error) {
                         // A process that never started emits no finished signal, so the fallback
                         // and the deletion happen here. Other errors, such as a crash, are left
                         // to the finished handler; acting on them here too would open the folder
                         // twice.
                         if (error == QProcess::FailedToStart) {
                             open_containing_folder(path);
                             process->deleteLater();
                         }
                     });
    process->start(call.program, call.arguments);
}

}  // namespace kestrune
