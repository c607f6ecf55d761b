// The main window of Kestrune: construction, size and placement.
#include "app/file_read_app.h"

#include "extraction/exiftool_runtime.h"
#include "translations/translations.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <algorithm>

namespace kestrune {

// Builds the main window and gives it a size and place derived from the primary screen. The
// arithmetic sits in a free function that takes only a rectangle, so it needs no screen or window.
FileReadApp::FileReadApp(QWidget* parent) : QMainWindow(parent) {
    exiftool_version = get_exiftool_version();
    setWindowTitle(kestrune::tr(QStringLiteral("window_title")));
    setMinimumSize(720, 600);
    setGeometryToCenter();
}

QRect centered_window_geometry(const QRect& available) {
    // An available area of 1366x728 at (0, 0) gives width 760, height 728 - 120 = 608, left 303
    // and top 60.
    const int width = std::min(760, std::max(660, available.width() - 100));
    const int height = std::min(680, std::max(600, available.height() - 120));
    const int left = available.x() + (available.width() - width) / 2;
    const int top = available.y() + (available.height() - height) / 2;
    return {left, top, width, height};
}

void FileReadApp::setGeometryToCenter() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    setGeometry(centered_window_geometry(screen->availableGeometry()));
}

}  // namespace kestrune
