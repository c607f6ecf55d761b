// Workbook failures turned into the user's language.
#include "workbook/refusal_text.h"

#include "translations/translations.h"
#include "xlsx/xlsx_types.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

// The two recognised error types return a translated sentence at once, so `read_path` matters only
// to the plain message at the end.
QString workbook_failure_text(const std::exception& error, const QString& workbook_path,
                              const QString& read_path) {
    if (const auto* refused = dynamic_cast<const xlsx::WorkbookLimitError*>(&error)) {
        // Bytes become mebibytes for the sentence: a bound of 67108864 is shown as "64".
        const QString limit = QString::number(refused->bound() / (1024 * 1024));
        // Every limit other than `part_size` gets the row-size wording, so a new kind of limit
        // needs its own case here.
        const QString reason_key = refused->limit() == xlsx::WorkbookLimitError::Limit::part_size
                                       ? QStringLiteral("error_refused_part_size")
                                       : QStringLiteral("error_refused_row_size");
        const QString reason = kestrune::tr(reason_key, {{QStringLiteral("part"), refused->part()},
                                                         {QStringLiteral("limit"), limit}});
        const QString path = workbook_path.isEmpty() ? refused->path() : workbook_path;
        return kestrune::tr(QStringLiteral("error_workbook_refused"),
                            {{QStringLiteral("path"), QDir::toNativeSeparators(path)},
                             {QStringLiteral("reason"), reason}});
    }
    if (const auto* locked = dynamic_cast<const xlsx::EncryptedWorkbookError*>(&error)) {
        const QString path = workbook_path.isEmpty() ? locked->path() : workbook_path;
        return kestrune::tr(QStringLiteral("error_workbook_encrypted"),
                            {{QStringLiteral("name"), QFileInfo(path).fileName()}});
    }
    QString text = QString::fromUtf8(error.what());
    if (!read_path.isEmpty() && !workbook_path.isEmpty()) {
        // The message may spell the path with either separator. On Windows this pass finds
        // "C:/t/a.xlsx" and the next one "C:\t\a.xlsx"; both put in the native form.
        text.replace(read_path, QDir::toNativeSeparators(workbook_path));
        text.replace(QDir::toNativeSeparators(read_path), QDir::toNativeSeparators(workbook_path));
    }
    return text;
}

// `failure` must hold an exception, since rethrowing a null pointer is undefined. Without a
// `read_path`, an ordinary message passes through unaltered, and `workbook_path` serves only the
// refused and encrypted cases.
QString failure_text(const std::exception_ptr& failure, const QString& unknown_text,
                     const QString& workbook_path) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return workbook_failure_text(error, workbook_path);
    } catch (...) {
        return unknown_text;
    }
}

}  // namespace kestrune
