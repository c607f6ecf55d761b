// The shared strings of a workbook, read as a stream and kept in one buffer, so that their
// memory follows the text they hold rather than their number or the XML around them.
#pragma once

#include <QString>
#include <vector>

namespace kestrune::xlsx {

class Package;

class SharedStrings {
public:
    SharedStrings() = default;
    // Reads the shared-strings part `part` of `package`: each item's <t> texts joined, phonetic
    // runs (<rPh>) left out, "_xHHHH_" escapes decoded. Throws XlsxError for malformed XML, a
    // document type declaration or a part past the package's size limit. Each item costs four
    // bytes besides its text, and takes at least five bytes of the part ("<si/>"), so their
    // number is bounded by the part's size and needs no limit of its own.
    static SharedStrings read(const Package& package, const QString& part);

    size_t size() const { return _ends.size(); }
    QString operator[](size_t index) const;

private:
    QString _text;               // all items, one after another
    std::vector<quint32> _ends;  // where each item ends in _text
};

}  // namespace kestrune::xlsx
