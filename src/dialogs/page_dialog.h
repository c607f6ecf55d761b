// A plain window that shows one rich-text page (the help or the release notes) with an OK button.
#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace kestrune {

class PageDialog : public QDialog {
    Q_OBJECT
public:
    PageDialog(const QString& title, const QString& html, QWidget* parent = nullptr);

    QTextBrowser* browser = nullptr;
};

}  // namespace kestrune
