// Save failures told apart by kind, and their messages in the user's language.
#include "workbook/save_failure.h"

#include "translations/translations.h"
#include "workbook/refusal_text.h"
#include "workbook/workbook_errors.h"

#include <QDir>
#include <QFileInfo>
#include <filesystem>

namespace kestrune {

namespace {

// A failure of the workbook layer as the fronts tell it apart. The kinds the fronts do not
// single out read like any other failure, with the workbook named as the user knows it.
SaveFailure describe_workbook_error(const WorkbookExportError& error,
                                    const QString& workbook_path) {
    using Kind = WorkbookExportError::Kind;
    switch (error.kind()) {
    case Kind::no_common_columns:
        return {SaveFailureKind::no_common_columns, error.message()};
    case Kind::settings_sheet_conflict:
        return {SaveFailureKind::settings_sheet_conflict, error.message()};
    case Kind::destination_changed:
        return {SaveFailureKind::destination_changed, error.subject()};
    case Kind::read_only_workbook:
        return {SaveFailureKind::read_only, error.subject()};
    case Kind::disk_full:
        return {SaveFailureKind::disk_full, error.subject()};
    case Kind::damaged_workbook:
        return {SaveFailureKind::damaged_workbook, error.subject()};
    case Kind::sheet_full: {
        const auto& full = static_cast<const SheetFullError&>(error);
        return {SaveFailureKind::sheet_full,
                QStringLiteral("%1 %2").arg(full.room()).arg(full.count())};
    }
    case Kind::other:
    case Kind::no_data_sheet:
    case Kind::duplicate_headers:
        break;
    }
    return {SaveFailureKind::other, workbook_failure_text(error, workbook_path)};
}

}  // namespace

SaveFailure describe_save_failure(const std::exception_ptr& failure, const QString& workbook_path) {
    try {
        std::rethrow_exception(failure);
    } catch (const WorkbookExportError& error) {
        return describe_workbook_error(error, workbook_path);
    } catch (const std::filesystem::filesystem_error& error) {
        // The file it names and the system's reason, without the library's own wording.
        return {SaveFailureKind::other,
                QStringLiteral("%1: %2").arg(
                    QDir::toNativeSeparators(QString::fromStdU16String(error.path1().u16string())),
                    QString::fromLocal8Bit(error.code().message()))};
    } catch (const std::exception& error) {
        // A refused workbook is named as the user knows it, not as its temporary copy.
        return {SaveFailureKind::other, workbook_failure_text(error, workbook_path)};
    } catch (...) {
        return {SaveFailureKind::other,
                QStringLiteral("Unknown failure while writing the Excel file.")};
    }
}

QString save_failure_message(const SaveFailure& failure) {
    const auto named = [&failure](const char* key) {
        return kestrune::tr(QString::fromLatin1(key),
                            {{QStringLiteral("name"), QFileInfo(failure.text).fileName()}});
    };
    switch (failure.kind) {
    case SaveFailureKind::no_common_columns:
        return kestrune::tr(QStringLiteral("error_no_common_columns"));
    case SaveFailureKind::settings_sheet_conflict:
        return kestrune::tr(QStringLiteral("error_settings_sheet_conflict"));
    case SaveFailureKind::destination_changed:
        return kestrune::tr(QStringLiteral("error_workbook_changed_on_disk"));
    case SaveFailureKind::read_only:
        return named("error_workbook_read_only");
    case SaveFailureKind::damaged_workbook:
        return named("error_workbook_damaged");
    case SaveFailureKind::disk_full:
        return kestrune::tr(QStringLiteral("error_disk_full"),
                            {{QStringLiteral("folder"), QDir::toNativeSeparators(failure.text)}});
    case SaveFailureKind::sheet_full: {
        const QStringList numbers = failure.text.split(u' ');
        return kestrune::tr(QStringLiteral("error_sheet_full"),
                            {{QStringLiteral("room"), numbers.value(0).toLongLong()},
                             {QStringLiteral("count"), numbers.value(1).toLongLong()}});
    }
    case SaveFailureKind::other:
        break;
    }
    return kestrune::tr(QStringLiteral("error_save_excel"),
                        {{QStringLiteral("error"), failure.text}});
}

}  // namespace kestrune
