// Fuzz target: the settings sheet's JSON text, read and written back.
#include "workbook/excel_workbook.h"

#include <QString>
#include <cstdlib>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<ExtractionPreferences> read = preferences_from_settings_json(text);
    if (read) {
        // What we write must read back as the same preferences, whatever text came in.
        const QString written = settings_json_text(*read, QStringLiteral("1.2.3"));
        if (preferences_from_settings_json(written) != read) {
            std::abort();
        }
    }
    preferences_from_settings_json(text, ExtractionPreferences{});
    return 0;
}
