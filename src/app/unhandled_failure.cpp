// Failures that escape an event handler: a log file, idle windows and a box, not a dead program.
#include "app/unhandled_failure.h"

#include "app/call_stack.h"
#include "window/file_read_app.h"
#include "translations/translations.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStandardPaths>
#include <QTextStream>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
// Catches exceptions that event handlers let escape and turns each into a report, so the event
// loop can go on. KestruneApplication::notify is the point every event passes; inside its catch
// block it collects type name, message and call stack as text and hands them to
// handle_unhandled_exception. That writes the log, idles the windows, prints to standard error and
// shows a box, in this order, so the record exists before any window code runs. Until the handler
// is installed, exceptions pass through untouched.
#define KESTRUNE_HAVE_DEMANGLE 1
#endif

namespace kestrune {

namespace {

// Starts false and is never reset: once main has installed the handler, it stays on for the rest
// of the process.
bool handler_installed = false;

QString readable_type_name(const std::type_info& type) {
#ifdef KESTRUNE_HAVE_DEMANGLE
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    // A name that cannot be demangled falls through to the raw one, so the report always has a
    // type.
    if (status == 0 && name) {
        return QString::fromUtf8(name.get());
    }
#endif
    return QString::fromUtf8(type.name());
}

// The stack where the failure was thrown when that throw was noted, else where it was caught:
// the event dispatch that delivered the failing event. Called inside the catch block.
QString failure_call_stack(const void* object) {
    // Has to be turned into text before anything else throws on this thread: another throw
    // overwrites the noted one, and a finished handler can clear it.
    const QString thrown_at = throw_site_call_stack(object);
    return thrown_at.isEmpty() ? current_call_stack() : thrown_at;
}

void show_failure_box(const QString& text) {
    const QString title = kestrune::tr(QStringLiteral("dialog_title_unexpected_error"));
    // The first main window found shows the message through its own dialog service; a plain
    // message box is used when there is none.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<FileReadApp*>(widget)) {
            window->dialogs().show_message(nullptr, MessageKind::critical, title, text);
            return;
        }
    }
    QMessageBox::critical(nullptr, title, text);
}

}  // namespace

KestruneApplication::KestruneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestruneApplication::notify(QObject* receiver, QEvent* event) {
    if (!handler_installed) {
        return QApplication::notify(receiver, event);
    }
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& error) {
        // typeid on the reference gives the thrown type, not std::exception. The dynamic_cast to
        // void yields the start of the whole object, the address noted at the throw; the address
        // of the base part may differ from it.
        handle_unhandled_exception(readable_type_name(typeid(error)),
                                   QString::fromLocal8Bit(error.what()),
                                   failure_call_stack(dynamic_cast<const void*>(&error)));
    } catch (...) {
        // Nothing is known of the object here, so the stack is matched by type alone.
        handle_unhandled_exception(QStringLiteral("unknown exception"), QString(),
                                   failure_call_stack(nullptr));
    }
    // Tells Qt that the receiver did not handle the event.
    return false;
}

void install_unhandled_exception_handler() {
    handler_installed = true;
}

bool unhandled_exception_handler_installed() {
    return handler_installed;
}

QString _write_unhandled_exception_log(const QString& detail) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (folder.isEmpty()) {
        folder = QDir::tempPath();
    }
    // mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        return {};
    }
    const QString path = QDir(folder).filePath(QString::fromLatin1(UNHANDLED_LOG_NAME));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return {};
    }
    const QByteArray bytes = detail.toUtf8();
    // QFile buffers, so a full disk may show only at the flush; both are checked before the path
    // is reported as written.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        return {};
    }
    return path;
}

void idle_app_windows_after_unhandled_exception() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<FileReadApp*>(widget)) {
            window->_idle_after_unhandled_exception();
        }
    }
}

void handle_unhandled_exception(const QString& type_name, const QString& message,
                                const QString& call_stack) {
    // The three values go into one arg call, so a "%2" inside a message stays as it is instead of
    // being replaced by the next value.
    const QString report = QStringLiteral("Unhandled exception: %1\nMessage: %2\nCall stack:\n%3\n")
                               .arg(type_name, message, call_stack);
    const QString log_path = _write_unhandled_exception_log(report);
    try {
        idle_app_windows_after_unhandled_exception();
    } catch (...) {
        // The box below still tells the user; the window is as good as it gets.
    }
    QTextStream(stderr) << report << Qt::flush;
    // Without an application object no box can be opened; the log and standard error have the
    // report by now.
    if (QApplication::instance() == nullptr) {
        return;
    }
    // An exception without a message is shown by its type name, such as "unknown exception" from
    // the catch-all branch of notify.
    QString error = message.isEmpty() ? type_name : message;
    if (!log_path.isEmpty()) {
        error += QStringLiteral("\n\nLog: ") + QDir::toNativeSeparators(log_path);
    }
    try {
        show_failure_box(
            kestrune::tr(QStringLiteral("error_unexpected"), {{QStringLiteral("error"), error}}));
    } catch (...) {
        // Nothing more can be shown; the program goes on.
    }
}

}  // namespace kestrune
