// The main window of Kestrune: construction, placement, permission box and orderly close.
#include "window/file_read_app.h"

#include "base/settings_store.h"
#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"
#include "widgets/widget_helpers.h"
#include "workflow/photographer_templates.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>

namespace kestrune {

FileReadApp::FileReadApp(QWidget* parent)
    : QMainWindow(parent), reveal_file(reveal_in_finder),
      open_url([](const QUrl& url) { return QDesktopServices::openUrl(url); }),
      _dialogs(make_qt_dialog_seam()) {
    exiftool_version = get_exiftool_version();
    setWindowTitle(kestrune::tr(QStringLiteral("window_title")));
    _applying_theme = false;
    apply_appearance();
    setMinimumSize(720, 600);
    setGeometryToCenter();

    {
        const auto settings = get_settings();
        field_scope =
            normalize_field_scope(settings_text(*settings, QStringLiteral("field_scope")));
        // Earlier versions had a fourth mode for templates; it lives on as the custom scope.
        if (settings_text(*settings, QStringLiteral("last_mode")) == u"template") {
            if (!is_bundled_scope(field_scope)) {
                field_scope = QStringLiteral("custom");
                settings->setValue(QStringLiteral("field_scope"), field_scope);
            }
            settings->setValue(QStringLiteral("last_mode"), QStringLiteral("new"));
        }
    }

    setCentralWidget(createCentralWidget());
    setAcceptDrops(true);
    create_menu_bar();
    _apply_layout_direction(get_system_language());
}

FileReadApp::~FileReadApp() {
    _give_up_user_path_io();
    // A save that was given up may still be writing its staging file, and ExifTool may still
    // run: their threads must end before the window that owns them goes.
    if (_extract_worker) {
        _extract_worker->cancel();
    }
    if (_apply_job) {
        _apply_job->cancel();
    }
    for (QThread* thread : findChildren<QThread*>()) {
        thread->quit();
        thread->wait();
    }
}

void FileReadApp::set_dialog_seam(std::unique_ptr<DialogSeam> seam) {
    _dialogs = std::move(seam);
}

QRect centered_window_geometry(const QRect& available) {
    // The floor of 660 × 600 gives way to a screen smaller than that (a laptop at 200 %), so
    // the window never starts larger than the screen or partly above it.
    const int width =
        std::min(available.width(), std::min(760, std::max(660, available.width() - 100)));
    const int height =
        std::min(available.height(), std::min(680, std::max(600, available.height() - 120)));
    const int left = available.x() + (available.width() - width) / 2;
    const int top = available.y() + (available.height() - height) / 2;
    return {left, top, width, height};
}

void FileReadApp::setGeometryToCenter() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    const QRect available = screen->availableGeometry();
    // The minimum size, too, yields to a screen that cannot hold it; the cards then scroll.
    setMinimumSize(minimumSize().boundedTo(available.size()));
    setGeometry(centered_window_geometry(available));
}

void FileReadApp::show_warning_and_exit(const QString& message) {
    dialogs().show_message(this, MessageKind::critical,
                           kestrune::tr(QStringLiteral("dialog_title_permission_error")), message);
}

QList<QThread*> FileReadApp::_running_worker_threads() const {
    QList<QThread*> threads = findChildren<QThread*>();
    for (QThread* own : {_extract_thread.data(), _save_thread.data()}) {
        if (own != nullptr && !threads.contains(own)) {
            threads.append(own);
        }
    }
    QList<QThread*> running;
    for (QThread* thread : threads) {
        if (thread->isRunning()) {
            running.append(thread);
        }
    }
    return running;
}

void FileReadApp::closeEvent(QCloseEvent* event) {
    _cancel_extraction();
    const QList<QThread*> running = _running_worker_threads();
    if (!running.isEmpty()) {
        event->ignore();
        if (!_close_when_idle) {
            _close_when_idle = true;
            for (QThread* thread : running) {
                connect(thread, &QThread::finished, this, &FileReadApp::_close_after_workers);
            }
        }
        return;
    }
    _close_when_idle = false;
    _cleanup_save_temps();
    QMainWindow::closeEvent(event);
}

void FileReadApp::_close_after_workers() {
    // The thread that reported has left its event loop and ends within moments.
    if (auto* finished = qobject_cast<QThread*>(sender()); finished != nullptr) {
        finished->wait();
    }
    if (!_running_worker_threads().isEmpty()) {
        return;
    }
    _close_when_idle = false;
    QTimer::singleShot(0, this, &QWidget::close);
}

}  // namespace kestrune
