// The About window: the logo, the versions of Kestrune and ExifTool, credits and an OK button.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;

namespace kestrune {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr,
                         const QString& exiftool_version = QStringLiteral("Unknown"));

    QLabel* text_label = nullptr;
};

}  // namespace kestrune
