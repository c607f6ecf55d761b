// The application's three file dialogs (save workbook, open workbook, choose folder) and the
// rules for where they start and what a save name becomes.
#include "widgets/file_dialogs.h"

#include "base/native_path.h"
#include "translations/translations.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>

namespace kestrune {

namespace {

// Where the extension of a path's last component starts, or -1. Dots leading the name do not
// count ("~/.config" has none); a name ending in "." has the extension ".".
qsizetype extension_start(const QString& path) {
    const qsizetype name_start =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot <= name_start) {
        return -1;
    }
    for (qsizetype i = name_start; i < dot; ++i) {
        if (path.at(i) != QLatin1Char('.')) {
            return dot;
        }
    }
    return -1;
}

// Where the real extension of a path's last component starts, or -1: letters and digits after
// the last dot, at least one of them a letter, so that a number such as "Trip 2024.05" keeps
// its dot as part of the name.
qsizetype real_extension_start(const QString& path) {
    const qsizetype dot = extension_start(path);
    if (dot < 0) {
        return -1;
    }
    bool letter = false;
    for (const QChar c : QStringView(path).mid(dot + 1)) {
        if (!c.isLetterOrNumber()) {
            return -1;
        }
        letter = letter || c.isLetter();
    }
    return letter ? dot : -1;
}

// The question the dialog asks before a file is replaced, in the user's language.
bool confirm_replace(QWidget* owner, const QString& title, const QString& path) {
    const QString text = kestrune::tr(QStringLiteral("dialog_replace_existing"),
                                      {{QStringLiteral("name"), QFileInfo(path).fileName()}});
    return QMessageBox::warning(owner, title, text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

bool is_inside_home(const QString& candidate, const QString& home) {
#ifdef Q_OS_WIN
    constexpr Qt::CaseSensitivity CASE = Qt::CaseInsensitive;
#else
    constexpr Qt::CaseSensitivity CASE = Qt::CaseSensitive;
#endif
    if (candidate.compare(home, CASE) == 0) {
        return true;
    }
    const QString prefix = home.endsWith(QLatin1Char('/')) ? home : home + QLatin1Char('/');
    return candidate.startsWith(prefix, CASE);
}

ChosenFile run_file_dialog(QFileDialog& dialog) {
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty() || files.first().isEmpty()) {
        return {};
    }
    return {files.first(), dialog.selectedNameFilter()};
}

void make_application_modal(QFileDialog& dialog, QWidget* owner) {
    dialog.setWindowModality(Qt::ApplicationModal);
    if (owner != nullptr) {
        // A dialog that stays on top of everything would hide other applications' windows.
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint, false);
    }
}

}  // namespace

QString native_path_str(const QByteArray& path) {
    return path.isNull() ? QString() : QFile::decodeName(path);
}

std::pair<QString, QString> split_suggested_path(const QString& start,
                                                 const QString& default_name) {
    const QString cleaned = start.isEmpty() ? QString() : expand_home(QDir::cleanPath(start));
    if (cleaned.isEmpty() || cleaned == u"." || cleaned == u"/" || cleaned == u"\\") {
        return {QDir::homePath(), default_name};
    }
    if (extension_start(cleaned) < 0) {
        return {cleaned, default_name};
    }
    const QFileInfo info(cleaned);
    const qsizetype name_start = cleaned.lastIndexOf(QLatin1Char('/'));
    const QString folder = name_start < 0 ? QDir::homePath() : info.path();
    return {folder, info.fileName()};
}

QString panel_start_directory(const QString& start) {
    const QString home = QDir::cleanPath(QDir::home().absolutePath());
    const QString expanded = start.isEmpty() ? home : expand_home(start);
    const QString candidate = QDir::cleanPath(QDir(expanded).absolutePath());
    return is_inside_home(candidate, home) ? candidate : home;
}

QString ensure_xlsx_save_path(const QString& path) {
    QString text = path.trimmed();
    if (text.isEmpty()) {
        return QString();
    }
    if (extension_start(text) == text.size() - 1) {
        // A name ending in a dot: the dot goes, the extension takes its place.
        text.chop(1);
    }
    const qsizetype dot = real_extension_start(text);
    if (dot < 0) {
        return text + QStringLiteral(".xlsx");
    }
    if (text.mid(dot).compare(u".xlsx", Qt::CaseInsensitive) == 0) {
        return text;
    }
    return text.left(dot) + QStringLiteral(".xlsx");
}

QWidget* dialog_parent(QWidget* parent) {
    if (parent != nullptr) {
        return parent->window();
    }
    if (qApp == nullptr) {
        return nullptr;
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return active;
    }
    const QList<QWidget*> windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (window->isVisible()) {
            return window;
        }
    }
    return windows.isEmpty() ? nullptr : windows.first();
}

QWidget* prepare_dialog_parent(QWidget* parent) {
    QWidget* owner = dialog_parent(parent);
    if (owner == nullptr) {
        return nullptr;
    }
    if (owner->isMinimized()) {
        owner->setWindowState(owner->windowState() & ~Qt::WindowMinimized);
        owner->show();
    }
    owner->raise();
    owner->activateWindow();
    return owner;
}

ChosenFile choose_save_file(QWidget* parent, const QString& title, const QString& start,
                            const QString& name_filter) {
    const auto [folder, name] = split_suggested_path(start);
    QString proposal = QDir(panel_start_directory(folder)).filePath(QFileInfo(name).fileName());
    QWidget* owner = prepare_dialog_parent(parent);
    for (;;) {
        QFileDialog dialog(owner, title, proposal, name_filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix(QStringLiteral("xlsx"));
        dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
        make_application_modal(dialog, owner);
        const ChosenFile chosen = run_file_dialog(dialog);
        if (chosen.path.isEmpty()) {
            return {};
        }
        // The dialog asked about the name as typed; a name that became another one here and
        // now meets an existing file is asked about again, and "No" goes back to the dialog.
        const QString saved = ensure_xlsx_save_path(chosen.path);
        if (saved == chosen.path || !QFileInfo::exists(saved) ||
            confirm_replace(owner, title, saved)) {
            return {saved, chosen.filter};
        }
        proposal = saved;
    }
}

ChosenFile choose_open_file(QWidget* parent, const QString& title, const QString& start,
                            const QString& name_filter) {
    const QString folder = split_suggested_path(start).first;
    QWidget* owner = prepare_dialog_parent(parent);
    QFileDialog dialog(owner, title, panel_start_directory(folder), name_filter);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    make_application_modal(dialog, owner);
    return run_file_dialog(dialog);
}

QString choose_directory(QWidget* parent, const QString& title, const QString& start) {
    const QString folder = split_suggested_path(start.isEmpty() ? QDir::homePath() : start).first;
    QWidget* owner = prepare_dialog_parent(parent);
    QFileDialog dialog(owner, title, panel_start_directory(folder));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    make_application_modal(dialog, owner);
    return run_file_dialog(dialog).path;
}

}  // namespace kestrune
