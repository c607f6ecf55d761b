// Types shared by the reading, writing and editing sides of the .xlsx layer.
#pragma once

#include <QDateTime>
#include <QString>
#include <stdexcept>

namespace kestrune::xlsx {

// Excel's grid: row 1048576 and column XFD are the last a sheet can hold.
inline constexpr int MAX_ROWS = 1048576;
inline constexpr int MAX_COLUMNS = 16384;

// Any failure to read or write a package: not a zip, a missing or malformed part, refused
// XML (DOCTYPE, entities), a part larger than we are willing to inflate, an I/O error.
class XlsxError : public std::runtime_error {
public:
    // What kind of failure it is, for callers that treat them differently.
    enum class Kind {
        unreadable,  // the package or one of its parts cannot be read as it is
        refused,     // reading it would pass one of the bounds (a WorkbookLimitError)
    };
    using std::runtime_error::runtime_error;
    explicit XlsxError(const QString& message, Kind kind = Kind::unreadable)
        : std::runtime_error(message.toStdString()), _kind(kind) {}
    Kind kind() const { return _kind; }

private:
    Kind _kind = Kind::unreadable;
};

// A workbook refused because reading it would pass one of the bounds that keep time and memory
// in proportion to the file: no real workbook comes near them, crafted ones do.
class WorkbookLimitError : public XlsxError {
public:
    enum class Limit {
        part_size,  // a part inflates to more than a file of this size can honestly hold
        row_size,   // one row of a worksheet is longer than any real row
    };
    WorkbookLimitError(Limit limit, const QString& path, const QString& part, qint64 bound);
    Limit limit() const { return _limit; }
    const QString& path() const { return _path; }
    const QString& part() const { return _part; }
    qint64 bound() const { return _bound; }  // in bytes

private:
    Limit _limit;
    QString _path;
    QString _part;
    qint64 _bound;
};

// A workbook Excel saved with a password: an OLE compound file around the encrypted package,
// not a zip. Nothing of it can be read without the password.
class EncryptedWorkbookError : public XlsxError {
public:
    explicit EncryptedWorkbookError(const QString& path);
    const QString& path() const { return _path; }

private:
    QString _path;
};

enum class SheetState { visible, hidden, very_hidden };
enum class SheetKind { worksheet, chartsheet, dialogsheet, macrosheet };

struct SheetInfo {
    QString name;
    SheetState state = SheetState::visible;
    SheetKind kind = SheetKind::worksheet;
    QString part_name;        // e.g. "xl/worksheets/sheet1.xml", without a leading slash
    QString relationship_id;  // r:id in workbook.xml
    qint64 sheet_id = 0;      // sheetId in workbook.xml
};

// A cell's value as read. Formula cells give their cached result (empty when none is stored).
struct CellValue {
    enum class Type { empty, number, text, boolean, date_time, error };
    Type type = Type::empty;
    double number = 0;
    bool boolean = false;
    QString text;         // text cells, and the code of error cells ("#N/A")
    QDateTime date_time;  // naive wall time in UTC; numbers with a date format

    bool is_empty() const { return type == Type::empty; }
};

// A stored cell of a row: its 1-based column and value.
struct Cell {
    int column = 0;
    CellValue value;
};

// "A1"-style helpers, 1-based.
QString column_letters(int column);
// 0 when the text is not a column name.
int column_number(QStringView letters);
QString cell_reference(int row, int column);
// Reads "B7" into (row 7, column 2); false when it is not a cell reference.
bool parse_cell_reference(QStringView reference, int& row, int& column);

// Number formats that show a date or time. Built-in ids: the common date and time formats
// and the East Asian ones, which files from those locales use without declaring them.
bool is_builtin_date_format(int id);
// A custom format code with a day, month, year, hour or second token outside quoted text,
// escaped characters and brackets; elapsed time ("[h]:mm") counts. "General" is no date.
bool is_date_format_code(const QString& code);
// The date-time a serial number stands for in the 1900 system (with its phantom 1900-02-29,
// serial 60, read as 1900-02-28) or the 1904 system, to the millisecond; invalid for serials
// before the epoch or after 9999-12-31.
QDateTime date_from_serial(double serial, bool date1904);

// Excel's largest text in one cell.
inline constexpr int MAX_CELL_TEXT = 32767;

}  // namespace kestrune::xlsx
