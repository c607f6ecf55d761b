// Small hand-made workbooks that once crashed, stalled or swelled the reader, for the tests
// and the benchmark that checks their time and memory.
#pragma once

#include <QByteArray>
#include <QString>

namespace kestrune::test {

enum class HostileCase {
    plain,  // an ordinary workbook of the same layout, for reference
    count_past_titles,
    negative_count,
    counts_near_limit,
    deep_inline_string,
    row_padded_32_mb,
    row_padded_128_mb,
    row_padded_100_mb_in_larger_file,
    long_column_reference,
    ids_at_their_limits,
    five_million_shared_strings,
};
inline constexpr HostileCase HOSTILE_CASES[] = {
    HostileCase::plain,
    HostileCase::count_past_titles,
    HostileCase::negative_count,
    HostileCase::counts_near_limit,
    HostileCase::deep_inline_string,
    HostileCase::row_padded_32_mb,
    HostileCase::row_padded_128_mb,
    HostileCase::row_padded_100_mb_in_larger_file,
    HostileCase::long_column_reference,
    HostileCase::ids_at_their_limits,
    HostileCase::five_million_shared_strings,
};
const char* hostile_case_name(HostileCase which);

// A workbook whose data sheet "Data" has the headers SourceFile and XMP:Title and one row
// (/p/old.jpg, Old), with what makes it hostile. The sheet is deflated as tightly as deflate
// goes, as a crafted file is.
struct HostileWorkbook {
    QByteArray rows;
    QByteArray shared_strings = {};  // the inside of <sst>, or empty for none
    QByteArray app = {};             // docProps/app.xml, or empty for none
    QByteArray noise = {};           // an incompressible part making the file this much larger
    QByteArray sheet_name = "Data";
    QByteArray sheet_id = "1";
    QByteArray sheet_relationship = "rId1";

    void save(const QString& path) const;
};
HostileWorkbook hostile_workbook(HostileCase which);

}  // namespace kestrune::test
