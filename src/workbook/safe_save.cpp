// The safe save pipeline: staging in the temporary folder, validation by reopening, one
// rename over the destination; and the export entry points built on it.
#include "base/background_call.h"
#include "base/native_path.h"
#include "workbook/destination_guard.h"
#include "workbook/excel_workbook.h"
#include "workbook/file_install.h"
#include "workbook/file_stamps.h"
#include "xlsx/editable_workbook.h"
#include "xlsx/new_workbook.h"
#include "xlsx/workbook_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>

namespace kestrune {

namespace {

namespace fs = std::filesystem;

const QString STAGING_PREFIX = QStringLiteral(".kstn.");
const QString STAGING_SUFFIX = QStringLiteral(".tmp.xlsx");
const QString SOURCE_COPY_PREFIX = QStringLiteral(".kstn-src.");
const QString UNCHANGED_COPY_PREFIX = QStringLiteral(".kstn-copy.");
const QString INSTALL_PREFIX = QStringLiteral(".kstn-install.");
const QString XLSX_SUFFIX = QStringLiteral(".xlsx");

// A new, empty file with a unique name, created exclusively; empty when none could be made.
QString try_create_unique_file(const QString& folder, const QString& prefix,
                               const QString& suffix) {
    QTemporaryFile file(QDir(folder).filePath(prefix + QStringLiteral("XXXXXXXX") + suffix));
    file.setAutoRemove(false);
    if (!file.open()) {
        return {};
    }
    const QString path = file.fileName();
    file.close();
    return path;
}

QString create_temp_file(const QString& prefix, const QString& suffix) {
    const QString path = try_create_unique_file(QDir::tempPath(), prefix, suffix);
    if (path.isEmpty()) {
        throw WorkbookExportError(QStringLiteral("Could not create a temporary file in %1.")
                                      .arg(QDir::toNativeSeparators(QDir::tempPath())));
    }
    return path;
}

void remove_quietly(const QString& path) {
    if (!path.isEmpty()) {
        QFile::remove(path);
    }
}

// Writes the workbook with `save`, then proves it readable; the staging file is removed on
// any failure.
QString stage(const std::function<void(const QString&)>& save) {
    const QString staging = create_temp_file(STAGING_PREFIX, STAGING_SUFFIX);
    try {
        save(staging);
        const xlsx::WorkbookReader reopened(staging);
        if (reopened.sheets().empty()) {
            throw WorkbookExportError(QStringLiteral("The generated workbook has no worksheets."));
        }
    } catch (...) {
        remove_quietly(staging);
        throw;
    }
    return staging;
}

// Installs a finished file (when asked) and fills in the result's staging path.
void finish(SaveResult& result, const QString& staged, bool install) {
    if (!install) {
        result.staging_path = staged;
        return;
    }
    try {
        replace_destination(staged, result.path);
    } catch (...) {
        remove_quietly(staged);
        throw;
    }
    remove_quietly(staged);
}

CleanCell write_cell(xlsx::SheetWriter& sheet, int column, const CellValue& value,
                     SaveResult& result) {
    CleanCell cell = clean_value(value);
    switch (cell.kind) {
    case CleanCell::Kind::empty:
        break;
    case CleanCell::Kind::number:
        sheet.number(column, cell.number);
        break;
    case CleanCell::Kind::boolean:
        sheet.boolean(column, cell.boolean);
        break;
    case CleanCell::Kind::text:
        sheet.text(column, cell.text);
        break;
    case CleanCell::Kind::too_long:
        ++result.oversized_values_skipped;
        break;
    }
    return cell;
}

void write_header_row(xlsx::SheetWriter& sheet, const QStringList& headers, SaveResult& result) {
    sheet.begin_row(1);
    for (qsizetype c = 0; c < headers.size(); ++c) {
        write_cell(sheet, int(c) + 1, CellValue(headers[c]), result);
    }
    sheet.end_row();
}

void add_settings_sheet(xlsx::NewWorkbook& workbook, const ExtractionPreferences& preferences,
                        const QString& app_version) {
    xlsx::SheetWriter& settings =
        workbook.add_sheet(QString::fromLatin1(SETTINGS_SHEET), xlsx::SheetState::very_hidden);
    settings.begin_row(1);
    settings.text(1, settings_json_text(preferences, app_version));
    settings.end_row();
}

QString absolute(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

// A package the reader refuses is reported as the user's damaged workbook, not in the zip
// library's terms ("File already exists" for an entry stored twice).
xlsx::EditableWorkbook load_for_editing(const QString& source_path, const QString& user_workbook) {
    try {
        return xlsx::EditableWorkbook(source_path);
    } catch (const xlsx::XlsxError& error) {
        if (error.kind() == xlsx::XlsxError::Kind::refused ||
            dynamic_cast<const xlsx::EncryptedWorkbookError*>(&error) != nullptr) {
            throw;  // refused or locked, not damaged: the error says why
        }
        throw DamagedWorkbookError(user_workbook.isEmpty() ? source_path : user_workbook,
                                   QString::fromUtf8(error.what()));
    }
}

}  // namespace

QString copy_user_file_to_temp(const QString& source_path) {
    const QString copy = create_temp_file(SOURCE_COPY_PREFIX, XLSX_SUFFIX);
    try {
        copy_file_bytes(source_path, copy);
    } catch (...) {
        remove_quietly(copy);
        throw;
    }
    return copy;
}

namespace {

#ifdef Q_OS_WIN
constexpr bool WINDOWS = true;
#else
constexpr bool WINDOWS = false;
#endif

// Copies the finished file into a new file beside the destination and renames that over it:
// one rename on the destination's own volume, so a broken copy never touches the workbook.
void install_beside(const QString& source, const QString& target, const FileAccess& access) {
    const QString folder = QFileInfo(target).absolutePath();
    const QString beside = try_create_unique_file(folder, INSTALL_PREFIX, XLSX_SUFFIX);
    if (beside.isEmpty()) {
        // Only the chosen file itself may be written (a sandbox grant): write over it in place.
        copy_over_destination(source, target);
        remove_quietly(source);
        return;
    }
    try {
        copy_file_bytes(source, beside, true);
        apply_file_access(beside, access);
        std::error_code error;
        fs::rename(to_fs_path(beside), to_fs_path(target), error);
        if (error) {
            // Named as the user knows it: the copy beside it means nothing to them.
            throw fs::filesystem_error("cannot install the workbook", to_fs_path(target), error);
        }
    } catch (...) {
        remove_quietly(beside);
        throw;
    }
    flush_folder_to_disk(folder);
    remove_quietly(source);
}

}  // namespace

void replace_destination(const QString& source_path, const QString& target_path) {
    const QString source = absolute(source_path);
    // Through a symbolic link the workbook it names is updated, and the link stays a link.
    const QString target = resolve_link_target(absolute(target_path));
    const std::optional<FileAccess> current = read_file_access(target);
    if (current && is_read_only_mode(current->mode)) {
        throw ReadOnlyWorkbookError(QDir::toNativeSeparators(absolute(target_path)));
    }
    // An updated workbook keeps who may read and write it; a new one gets what any new file
    // of the user gets.
    const FileAccess access = current.value_or(FileAccess{new_file_mode(), {}, {}});

    if (!install_copies_beside(WINDOWS, false)) {
        // On disk before the rename, so a power loss cannot leave an empty workbook behind it.
        flush_file_to_disk(source);
        apply_file_access(source, access);
        std::error_code error;
        fs::rename(to_fs_path(source), to_fs_path(target), error);
        if (!error) {
            flush_folder_to_disk(QFileInfo(target).absolutePath());
            return;
        }
        if (error != std::errc::cross_device_link) {
            // Named as the user chose it: the staging file means nothing to them.
            throw fs::filesystem_error("cannot install the workbook",
                                       to_fs_path(absolute(target_path)), error);
        }
    }
    install_beside(source, target, access);
}

SaveResult export_new_workbook(const QString& target_path, const MetadataTable& data,
                               const ExtractionPreferences& preferences, const QString& app_version,
                               bool install) {
    // Row 1 holds the headers; a sheet ends at row 1,048,576.
    if (data.row_count() > xlsx::MAX_ROWS - 1) {
        throw SheetFullError(xlsx::MAX_ROWS - 1, data.row_count());
    }
    SaveResult result;
    result.path = target_path;
    result.columns_added = data.column_names();
    result.rows_written = data.row_count();

    const QString staged = stage([&](const QString& staging_path) {
        xlsx::NewWorkbook workbook;
        xlsx::SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Metadata"));
        write_header_row(sheet, data.column_names(), result);
        add_settings_sheet(workbook, preferences, app_version);
        // What each file held, fingerprinted cell by cell as it is written; a row without a
        // path could not be found again.
        const qsizetype source = data.column_index(u"SourceFile");
        std::optional<NewStampSheet> stamps;
        if (source >= 0) {
            stamps.emplace(workbook, data.column_names());
        }
        CleanCell path;
        for (qsizetype row = 0; row < data.row_count(); ++row) {
            sheet.begin_row(int(row) + 2);
            for (qsizetype c = 0; c < data.column_count(); ++c) {
                const CleanCell cell = write_cell(sheet, int(c) + 1, data.value(row, c), result);
                if (stamps) {
                    stamps->add(cell);
                    if (c == source) {
                        path = cell;
                    }
                }
            }
            sheet.end_row();
            if (stamps) {
                stamps->end_row(int(row) + 2, path);
            }
        }
        workbook.save(staging_path);
    });
    finish(result, staged, install);
    return result;
}

SaveResult export_header_workbook(const QString& target_path, const QStringList& headers,
                                  const ExtractionPreferences& preferences,
                                  const QString& app_version, bool install) {
    SaveResult result;
    result.path = target_path;
    result.columns_added = headers;

    const QString staged = stage([&](const QString& staging_path) {
        xlsx::NewWorkbook workbook;
        xlsx::SheetWriter& sheet = workbook.add_sheet(QStringLiteral("Metadata"));
        write_header_row(sheet, headers, result);
        add_settings_sheet(workbook, preferences, app_version);
        workbook.save(staging_path);
    });
    finish(result, staged, install);
    return result;
}

SaveResult export_existing_workbook(const QString& source_path, const QString& target_path,
                                    const MetadataTable& data, SaveMode mode,
                                    const ExtractionPreferences& preferences,
                                    const QString& app_version, bool install,
                                    const QString& user_workbook_path) {
    xlsx::EditableWorkbook workbook = load_for_editing(source_path, user_workbook_path);
    SaveResult result = append_dataframe(workbook, data, mode);
    result.path = target_path;

    const QString updated = user_workbook_path.isEmpty() ? source_path : user_workbook_path;
    const bool is_copy = absolute(target_path) != absolute(updated);
    if (result.rows_written == 0 && !is_copy) {
        // Nothing new for the same workbook: it stays exactly as it is, settings included.
        result.columns_added.clear();
        result.wrote_file = false;
        return result;
    }

    QString staged;
    if (result.rows_written == 0) {
        // Another path but nothing to add: the workbook as it was read, byte for byte.
        result.columns_added.clear();
        staged = create_temp_file(UNCHANGED_COPY_PREFIX, XLSX_SUFFIX);
        try {
            copy_file_bytes(source_path, staged);
        } catch (...) {
            remove_quietly(staged);
            throw;
        }
    } else {
        write_workbook_preferences(workbook, preferences, app_version);
        staged = stage([&](const QString& staging_path) { workbook.save(staging_path); });
    }
    finish(result, staged, install);
    return result;
}

bool update_workbook_stamps(const QString& workbook_path, const QStringList& columns,
                            const std::vector<StampRow>& rows) {
    if (rows.empty()) {
        return false;
    }
    // A copy first: the workbook is read as it is now, with any edit saved since the review.
    const QString copy = copy_user_file_to_temp(workbook_path);
    QString staged;
    try {
        xlsx::EditableWorkbook workbook = load_for_editing(copy, workbook_path);
        StampSheetEditor stamps(workbook);
        bool same_columns = stamps.usable();
        for (qsizetype position = 0; same_columns && position < columns.size(); ++position) {
            same_columns = stamps.column(columns[position]) == position;
        }
        if (!same_columns) {
            remove_quietly(copy);
            return false;
        }
        stamps.update(rows);
        stamps.finish();
        staged = stage([&](const QString& staging_path) { workbook.save(staging_path); });
    } catch (...) {
        remove_quietly(copy);
        throw;
    }
    remove_quietly(copy);
    SaveResult result;
    result.path = workbook_path;
    finish(result, staged, true);
    return true;
}

void run_with_pump(const std::function<void()>& func, double timeout_seconds,
                   const std::function<void()>& pump, const std::function<bool()>& should_abort) {
    // After a time-out, or when the pump or the abort check fails, the call is abandoned: its
    // thread runs on by itself.
    BackgroundCall call(func);
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::duration_cast<clock::duration>(
                                             std::chrono::duration<double>(timeout_seconds));
    try {
        while (!call.finished()) {
            if ((should_abort && should_abort()) || clock::now() >= deadline) {
                throw WorkbookExportError(
                    QStringLiteral("Timed out while writing the Excel file."));
            }
            if (pump) {
                pump();
            }
            const auto left = deadline - clock::now();
            if (left > clock::duration::zero()) {
                call.wait_for(std::min<clock::duration>(std::chrono::milliseconds(50), left));
            }
        }
    } catch (...) {
        call.abandon();
        throw;
    }
    call.join();
}

}  // namespace kestrune
