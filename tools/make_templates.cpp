// Writes the two built-in photo templates (header-only workbooks) into the given folder.
#include "base/app_constants.h"
#include "workflow/photographer_templates.h"
#include "workbook/excel_workbook.h"

#include <QCoreApplication>
#include <QDir>
#include <cstdio>
#include <exception>

int main(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_templates OUTPUT_FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // Their headers carry group names, so their settings sheet says so.
    const kestrune::ExtractionPreferences preferences;
    try {
        for (const char* scope : {"photo_basic", "photo_extended"}) {
            const QString name = QString::fromLatin1(scope);
            kestrune::export_header_workbook(folder.filePath(kestrune::bundle_name(name)),
                                             *kestrune::headers_for_scope(name), preferences,
                                             QString::fromLatin1(kestrune::VERSION_NUMBER));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_templates: %s\n", error.what());
        return 1;
    }
    return 0;
}
