// The application's three file dialogs (save workbook, open workbook, choose folder) and the
// rules for where they start and what a save name becomes.
#pragma once

#include "widgets/dialog_seam.h"

#include <QByteArray>
#include <QString>
#include <utility>

class QWidget;

namespace kestrune {

// The file name proposed when the start location names no file.
inline constexpr char DEFAULT_EXPORT_NAME[] = "Exiftool_export.xlsx";
// The name filter when a caller gives none (callers pass tr("dialog_excel_files")).
inline constexpr char XLSX_FILTER[] = "Excel Files (*.xlsx)";

// The save dialog; a name whose extension is fixed here to an existing file is asked about
// before it is returned, as the dialog asks about the name typed.
ChosenFile choose_save_file(QWidget* parent, const QString& title, const QString& start,
                            const QString& name_filter = QString::fromLatin1(XLSX_FILTER));
ChosenFile choose_open_file(QWidget* parent, const QString& title, const QString& start,
                            const QString& name_filter = QString::fromLatin1(XLSX_FILTER));
// The chosen folder, or empty text.
QString choose_directory(QWidget* parent, const QString& title, const QString& start = QString());

// A path given as file-system bytes, as text.
QString native_path_str(const QByteArray& path);
// (folder, file name) of a start location, without touching the file system: a last component
// with an extension is a file, anything else a folder; empty, "." or "/" give the home folder.
std::pair<QString, QString>
split_suggested_path(const QString& start,
                     const QString& default_name = QString::fromLatin1(DEFAULT_EXPORT_NAME));
// The start folder itself when it lies in the home folder tree, else the home folder.
QString panel_start_directory(const QString& start);
// The path with ".xlsx" as its extension: a real extension (letters and digits after the last
// dot, not a number such as "2024.05") is replaced, otherwise ".xlsx" is appended; empty stays
// empty.
QString ensure_xlsx_save_path(const QString& path);

// The top-level window a dialog belongs to: the parent's window, else the active window, else
// the first visible top-level widget, else the first one; nullptr when there is none.
QWidget* dialog_parent(QWidget* parent);
// dialog_parent, restored when minimised, then raised and activated.
QWidget* prepare_dialog_parent(QWidget* parent);

}  // namespace kestrune
