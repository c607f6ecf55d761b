// Fuzz target: reading the data sheet of an arbitrary workbook, as review and append do.
#include "fuzz_workbook_file.h"
#include "workbook/excel_workbook.h"
#include "xlsx/xlsx_types.h"

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::WorkbookFile file("data-sheet");
    if (!file.write(data, size)) {
        return 0;
    }
    // A refusal is a typed error; anything else escaping is a finding.
    try {
        read_data_sheet_headers(file.path());
    } catch (const xlsx::XlsxError&) {
    } catch (const WorkbookExportError&) {
    }
    try {
        read_data_sheet_dataframe(file.path());
    } catch (const xlsx::XlsxError&) {
    } catch (const WorkbookExportError&) {
    }
    try {
        read_workbook_preferences(file.path());
    } catch (const xlsx::XlsxError&) {
    }
    return 0;
}
