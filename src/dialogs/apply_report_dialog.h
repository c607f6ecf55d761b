// The window that reports a finished write-back: counts, the changes written, what did not
// arrive, and a button that copies the full report.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace kestrune {

class ApplyReportDialog : public QDialog {
    Q_OBJECT
public:
    // `detail_text`: the changes written, shown in a scrolling box when not empty;
    // `failures_text`: what was not written, shown in a second box when not empty;
    // `full_text`: what "Copy to clipboard" puts on the clipboard.
    ApplyReportDialog(QWidget* parent, const QString& title, const QString& summary,
                      const QString& detail_text, const QString& full_text,
                      const QString& failures_text = QString());

    QLabel* summary_label() const { return _summary; }
    QPlainTextEdit* detail_box() const { return _detail; }
    QPlainTextEdit* failures_box() const { return _failures; }
    QPushButton* copy_button() const { return _copy; }
    QPushButton* ok_button() const { return _ok; }
    const QString& full_text() const { return _full_text; }

private:
    QString _full_text;
    QLabel* _summary = nullptr;
    QPlainTextEdit* _detail = nullptr;    // null without detail
    QPlainTextEdit* _failures = nullptr;  // null without failures
    QPushButton* _copy = nullptr;
    QPushButton* _ok = nullptr;
};

}  // namespace kestrune
