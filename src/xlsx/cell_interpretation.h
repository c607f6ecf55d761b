// The one meaning of a stored worksheet cell (type, shared string, escapes, number format, date
// rules) and of a sheet's relationship type, shared by the streaming and the editing readers.
#pragma once

#include "xlsx/shared_strings.h"
#include "xlsx/xlsx_types.h"

#include <QHash>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kestrune::xlsx {

// What a number format makes of a number: nothing, a date (with or without a time of day), a
// time of day only, or a duration in hours ("[h]:mm:ss").
enum class DateStyle : std::uint8_t { none, date, time, elapsed };

// The style of number format `id`; a custom definition of the id wins over the built-in one,
// since a workbook may redefine a built-in id (14 as "0.00").
DateStyle date_style_of(int id, const QHash<int, QString>& custom_formats);
// The style of a format code: a day, month or year token outside quotes, escapes and brackets
// makes a date; hours, minutes or seconds alone make a time ("h:mm", "mm:ss", "h:mm AM/PM").
DateStyle date_style_of_code(const QString& code);
// The styles of the cell formats (cellXfs) in order, from their number format ids.
std::vector<DateStyle> date_styles_of(const std::vector<int>& format_ids,
                                      const QHash<int, QString>& custom_formats);

// "HH:MM:SS" for a serial shown with a time format: the time of day, or for a duration the
// hours counted from zero. Rounded to the second, as the spreadsheet shows it.
QString time_text_from_serial(double serial, DateStyle style);

// The kind of a sheet from the type of its relationship (the full URI or its last segment).
// Anything that is not a worksheet, chart sheet or macro sheet holds no data we read.
SheetKind sheet_kind_of(QStringView relationship_type);

// What cell values need from the rest of the workbook.
struct CellContext {
    const QString& path;
    const QString& part;
    const SharedStrings& shared_strings;
    const std::vector<DateStyle>& date_styles;  // by cell format index
    bool date1904 = false;
};

// A <c> element as stored: its attributes, the text of its <v> and the text of its <is>.
struct StoredCell {
    std::string_view type = "n";  // the t attribute
    qint64 style = 0;             // the s attribute; -1 when unreadable
    bool has_value = false;
    std::string_view value;  // UTF-8, entities already decoded
    bool has_inline = false;
    std::string_view inline_text;  // UTF-8, runs joined, phonetic runs left out
};

// The value of a stored cell; empty for a formula never calculated. A number with a time
// format is the text "HH:MM:SS"; with a date format a date-time. Throws XlsxError for a
// shared string that does not exist.
CellValue cell_value_of(const StoredCell& cell, const CellContext& context);

}  // namespace kestrune::xlsx
