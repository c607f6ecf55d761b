// The window that reports a finished write-back: counts, the changes written, what did not
// arrive, and a button that copies the full report.
#include "dialogs/apply_report_dialog.h"

#include "widgets/widget_helpers.h"
#include "translations/translations.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrune {

namespace {

constexpr int MIN_WIDTH = 520;
constexpr int BOX_MIN_HEIGHT = 180;
constexpr int BOX_MAX_HEIGHT = 320;
// What did not arrive is a few lines as a rule: its box shows up to this many and scrolls for
// more, so that it does not crowd out the changes.
constexpr int FAILURE_LINES_SHOWN = 6;

QString t(const char* key) {
    return kestrune::tr(QString::fromLatin1(key));
}

QLabel* section_title(const char* key, QWidget* parent) {
    auto* label = new QLabel(t(key), parent);
    label->setProperty("role", QStringLiteral("secondary"));
    refresh_widget_style(label);
    return label;
}

// A read-only box that wraps long lines (paths, values) at its width.
QPlainTextEdit* text_box(const QString& text, const char* title_key, QWidget* parent) {
    auto* box = new QPlainTextEdit(parent);
    box->setReadOnly(true);
    box->setPlainText(text);
    box->setAccessibleName(t(title_key));
    return box;
}

}  // namespace

ApplyReportDialog::ApplyReportDialog(QWidget* parent, const QString& title, const QString& summary,
                                     const QString& detail_text, const QString& full_text,
                                     const QString& failures_text)
    : QDialog(parent), _full_text(full_text) {
    setWindowTitle(title);
    setMinimumWidth(MIN_WIDTH);
    setSizeGripEnabled(true);
    setAccessibleName(title);

    auto* layout = new QVBoxLayout(this);
    _summary = new QLabel(summary, this);
    _summary->setWordWrap(true);
    _summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _summary->setAccessibleName(title);
    _summary->setAccessibleDescription(summary);
    layout->addWidget(_summary);

    if (!detail_text.isEmpty()) {
        layout->addWidget(section_title("dialog_apply_report_detail_title", this));
        _detail = text_box(detail_text, "dialog_apply_report_detail_title", this);
        _detail->setMinimumHeight(BOX_MIN_HEIGHT);
        _detail->setMaximumHeight(BOX_MAX_HEIGHT);
        layout->addWidget(_detail, 1);
    }
    if (!failures_text.isEmpty()) {
        layout->addWidget(section_title("dialog_apply_report_failures_title", this));
        _failures = text_box(failures_text, "dialog_apply_report_failures_title", this);
        // Wrapped lines count too: a refused value names its file's whole path.
        const int lines = std::min<int>(int(failures_text.count(u'\n')) + 2, FAILURE_LINES_SHOWN);
        const int margins =
            2 * (_failures->frameWidth() + int(_failures->document()->documentMargin())) +
            _failures->contentsMargins().top() + _failures->contentsMargins().bottom();
        // Half a line of room, so that the last line is not cut and no scroll bar shows.
        const int spacing = _failures->fontMetrics().lineSpacing();
        _failures->setFixedHeight(lines * spacing + spacing / 2 + margins);
        layout->addWidget(_failures);
    }
    if (_detail == nullptr) {
        layout->addStretch(1);
    }

    auto* buttons = new QDialogButtonBox(this);
    _copy = buttons->addButton(t("button_copy_to_clipboard"), QDialogButtonBox::ActionRole);
    _copy->setAccessibleName(_copy->text());
    _copy->setAutoDefault(false);
    _ok = buttons->addButton(QDialogButtonBox::Ok);
    _ok->setAccessibleName(_ok->text().remove(u'&'));
    _ok->setDefault(true);
    connect(_copy, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(_full_text); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

}  // namespace kestrune
