// Fuzz target: turning ExifTool's CSV output into the metadata table.
#include "extraction/exiftool_command.h"
#include "preferences/extraction_preferences.h"

#include <QString>
#include <stdexcept>

using namespace kestrune;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the date pattern (or none), the rest is the output.
    const size_t choice = data[0] % (DATE_FORMATS.size() + 1);
    const std::optional<QString> pattern =
        choice == DATE_FORMATS.size()
            ? std::nullopt
            : std::optional<QString>(QString::fromLatin1(DATE_FORMATS[choice].pattern));
    const QString output =
        QString::fromUtf8(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    try {
        parse_exiftool_csv_result(output, u"", 0, pattern);
    } catch (const std::runtime_error&) {
        // A cut-off quoted field is reported as an error, which the worker shows.
    }
    return 0;
}
