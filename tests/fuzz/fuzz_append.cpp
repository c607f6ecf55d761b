// Fuzz target: opening an arbitrary workbook for editing and appending a small table to it.
#include "fuzz_workbook_file.h"
#include "workbook/excel_workbook.h"
#include "xlsx/xlsx_types.h"

#include <QFile>

using namespace kestrune;

namespace {

MetadataTable small_table() {
    MetadataTable table;
    table.append_row({{QStringLiteral("SourceFile"), QStringLiteral("/photos/a.jpg")},
                      {QStringLiteral("XMP:Title"), QStringLiteral("Harbour")},
                      {QStringLiteral("EXIF:ISO"), qint64(200)}});
    table.append_row({{QStringLiteral("SourceFile"), QStringLiteral("/photos/b.jpg")},
                      {QStringLiteral("Keywords"), QStringLiteral("sea, boat")}});
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::WorkbookFile file("append");
    static const MetadataTable table = small_table();
    if (!file.write(data, size)) {
        return 0;
    }
    // The target differs from the source, so every accepted workbook is written and re-read.
    const QString target = file.path() + QStringLiteral(".out.xlsx");
    for (const SaveMode mode : {SaveMode::append, SaveMode::template_}) {
        try {
            const SaveResult result =
                export_existing_workbook(file.path(), target, table, mode, ExtractionPreferences{},
                                         QStringLiteral("1.2.3"), false);
            if (!result.staging_path.isEmpty()) {
                QFile::remove(result.staging_path);
            }
        } catch (const xlsx::XlsxError&) {
        } catch (const WorkbookExportError&) {
        }
    }
    return 0;
}
