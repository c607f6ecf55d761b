// A brand-new workbook written row by row: minimal parts that Excel opens without repair.
#pragma once

#include "xlsx/xlsx_types.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

namespace kestrune::xlsx {

class PackageWriter;
class PartDeflater;

// Cells of one sheet, written in ascending rows and, within a row, ascending columns.
// Texts are stored inline (t="inlineStr"), never as formulas; characters XML cannot hold
// are removed; numbers must be finite (others leave the cell empty). Breaking the order,
// leaving the grid, writing outside a row or a text longer than MAX_CELL_TEXT throws
// XlsxError and writes nothing for that call.
class SheetWriter {
public:
    SheetWriter();
    ~SheetWriter();
    SheetWriter(const SheetWriter&) = delete;
    SheetWriter& operator=(const SheetWriter&) = delete;

    void begin_row(int row);
    void text(int column, QStringView value);
    void number(int column, double value);
    void boolean(int column, bool value);
    // A row in which no cell was written leaves no trace.
    void end_row();

private:
    friend class NewWorkbook;
    // Checks that a cell may go into this column of the open row.
    void check_cell(int column);
    // Checks, then appends `<c r="REF"` and counts the cell in the extent.
    void open_cell(int column);
    QByteArray dimension() const;
    QByteArray head(bool selected) const;
    // Adds the sheet as it stands to `package`; writing may go on afterwards.
    void add_to(PackageWriter& package, const QString& name, bool selected);

    // The rows not yet handed to the deflater. A large sheet is compressed on a second
    // thread as it is written, so only the last stretch of its text is in memory.
    QByteArray _xml;
    std::unique_ptr<PartDeflater> _deflater;  // made when the rows first outgrow one piece
    qsizetype _row_start = 0;                 // where the open row's <row> tag begins in _xml
    char _row_digits[8] = {};                 // the open row's number as text
    int _row_digit_count = 0;
    int _row = 0;                 // the open row, 0 when none is open
    int _last_row = 0;            // the last row begun
    int _last_column_in_row = 0;  // the last column written in the open row
    bool _row_has_cells = false;  // whether the open row holds a stored cell
    int _min_row = 0;             // the written cells' extent, 0 while there is none
    int _max_row = 0;
    int _min_column = 0;
    int _max_column = 0;
};

class NewWorkbook {
public:
    NewWorkbook();
    ~NewWorkbook();
    // Sheets keep the order in which they are added; the first visible one is active.
    // Throws XlsxError for a name Excel refuses (empty, longer than 31 characters, one of
    // []:*?/\ or an apostrophe at either end, "History", or a name already used in any
    // letter case).
    SheetWriter& add_sheet(const QString& name, SheetState state = SheetState::visible);
    // Writes the package; throws XlsxError, also for a workbook without a visible sheet or
    // with a row left open.
    void save(const QString& path) const;

private:
    struct Sheet {
        QString name;
        SheetState state;
        std::unique_ptr<SheetWriter> writer;
    };
    std::vector<Sheet> _sheets;
};

// Removes the characters an XML 1.0 document cannot hold: controls other than tab, line
// feed and carriage return, U+FFFE, U+FFFF and unpaired surrogates.
QString xml_safe_text(QStringView text);

}  // namespace kestrune::xlsx
