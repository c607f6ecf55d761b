// Turns a fuzzer's input into a workbook file: a zip as it is, or parts to be zipped.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace kestrune::fuzz {

// A file in the temporary folder that each input is written to, removed at exit.
//
// An input that begins with "PK" is written as it is, so the zip reading is fuzzed too. Any
// other input is a list of parts, each introduced by a line "==> NAME <==" and running to the
// next such line, zipped by our package writer. Mutations of deflated bytes almost never
// inflate to anything, so this form is what lets the fuzzer reach the XML of each part.
class WorkbookFile {
public:
    explicit WorkbookFile(const char* name);
    ~WorkbookFile();
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;

    // False when the input makes no package (no part, a name the zip refuses).
    bool write(const uint8_t* data, size_t size) const;
    const QString& path() const { return _path; }

private:
    QString _path;
};

}  // namespace kestrune::fuzz
