// The main window of Kestrune.
#pragma once

#include <QMainWindow>
#include <QString>

namespace kestrune {

class FileReadApp : public QMainWindow {
    Q_OBJECT
public:
    explicit FileReadApp(QWidget* parent = nullptr);

    // Sizes the window for the primary screen's available area and centres it there.
    void setGeometryToCenter();

    // ---- ExifTool ----
    QString exiftool_version;
};

// The window geometry for a screen's available area (x, y, width, height).
QRect centered_window_geometry(const QRect& available);

}  // namespace kestrune
