// Failures that escape an event handler: a log file, idle windows and a box, not a dead program.
#pragma once

#include <QApplication>
#include <QString>

namespace kestrune {

// The application object; it catches what an event handler lets escape once the handler is
// installed and hands it to handle_unhandled_exception.
class KestruneApplication : public QApplication {
    Q_OBJECT
public:
    KestruneApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Turns on the handling above for the whole process.
void install_unhandled_exception_handler();
bool unhandled_exception_handler_installed();

// Writes the log (overwriting the last one) and returns its path; empty when it could not.
QString _write_unhandled_exception_log(const QString& detail);
// Returns every main window to idle.
void idle_app_windows_after_unhandled_exception();
// The whole sequence for one failure: report, log, idle windows, standard error, box.
void handle_unhandled_exception(const QString& type_name, const QString& message,
                                const QString& call_stack);

inline constexpr char UNHANDLED_LOG_NAME[] = "last-unhandled-error.log";

}  // namespace kestrune
