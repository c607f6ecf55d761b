// Writing a fuzzer's input as a workbook file: raw zip bytes or parts zipped by our writer.
#include "fuzz_workbook_file.h"

#include "xlsx/package.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace kestrune::fuzz {

namespace {

// The end marker includes the newline, so a part's body starts right after it.
constexpr QByteArrayView HEADER_START = "==> ";
constexpr QByteArrayView HEADER_END = " <==\n";

}  // namespace

// The process id in the name keeps fuzzers running side by side from overwriting each other's
// file.
WorkbookFile::WorkbookFile(const char* name)
    : _path(QDir::temp().filePath(QStringLiteral("kestrune-fuzz-%1-%2.xlsx")
                                      .arg(QLatin1String(name))
                                      .arg(QCoreApplication::applicationPid()))) {}

WorkbookFile::~WorkbookFile() {
    QFile::remove(_path);
}

bool WorkbookFile::write(const uint8_t* data, size_t size) const {
    const QByteArrayView input(reinterpret_cast<const char*>(data), qsizetype(size));
    QFile::remove(_path);
    if (input.startsWith("PK")) {
        QFile file(_path);
        return file.open(QIODevice::WriteOnly) &&
               file.write(input.data(), input.size()) == input.size();
    }
    try {
        xlsx::PackageWriter writer(_path);
        bool any = false;
        // A header counts only at offset 0 or straight after a newline; bytes before the first one
        // are ignored, and with none the loop is skipped.
        qsizetype at = input.startsWith(HEADER_START) ? 0 : input.indexOf("\n==> ");
        while (at >= 0) {
            // Later matches start at the newline before the header, so step over it to reach the
            // marker.
            if (input[at] == '\n') {
                ++at;
            }
            const qsizetype name_begin = at + HEADER_START.size();
            const qsizetype name_end = input.indexOf(HEADER_END, name_begin);
            // A header without its end marker ends the list, but the parts already added are kept.
            if (name_end < 0) {
                break;
            }
            const qsizetype body = name_end + HEADER_END.size();
            const qsizetype next = input.indexOf("\n==> ", body);
            // The newline before the next header is not part of the body: in "==> a <==\nx\n==> b
            // <==\ny" the first body runs from 10 to 11, just "x".
            const qsizetype body_end = next < 0 ? input.size() : next;
            writer.add(QString::fromUtf8(input.sliced(name_begin, name_end - name_begin)),
                       input.sliced(body, body_end - body).toByteArray());
            any = true;
            at = next;
        }
        if (!any) {
            return false;
        }
        writer.finish();
        return true;
    } catch (const xlsx::XlsxError&) {
        return false;
    }
}

}  // namespace kestrune::fuzz
