// A single pass over worksheet XML that notes where sheetData and each row begin and end.
#include "xlsx/sheet_scan.h"

#include "xlsx/xlsx_types.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kestrune::xlsx {

namespace {

// Nesting: the worksheet root is depth 1, sheetData 2, rows 3, cells 4, a cell's children 5.
constexpr size_t DATA_DEPTH = 2;
constexpr size_t ROW_DEPTH = 3;
constexpr size_t CELL_DEPTH = 4;

// The text in what is a verb phrase completed by the offset, as in "Worksheet XML has no sheetData
// at offset 120."
[[noreturn]] void fail(const char* what, qsizetype offset) {
    throw XlsxError(QStringLiteral("Worksheet XML %1 at offset %2.")
                        .arg(QString::fromLatin1(what))
                        .arg(offset));
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Drops the prefix, so "x:row" and "row" both give "row". Namespaces are not resolved.
std::string_view local_part(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Column number of a cell reference such as "AB12"; 0 when it is not one.
int column_of(std::string_view reference) {
    int column = 0;
    size_t i = 0;
    for (; i < reference.size() && reference[i] >= 'A' && reference[i] <= 'Z'; ++i) {
        column = column * 26 + (reference[i] - 'A' + 1);
        // Leaving as soon as the limit is passed also keeps a long run of letters from overflowing
        // the int.
        if (column > MAX_COLUMNS) {
            return 0;
        }
    }
    // "AB12" gives 1 * 26 + 2 = 28. Letters with no digit after them, or a reference that starts
    // with something else, give 0.
    return i > 0 && i < reference.size() && reference[i] >= '0' && reference[i] <= '9' ? column : 0;
}

bool parse_row_number(std::string_view text, int& number) {
    // Seven digits reach at most 9,999,999, so the sum below cannot overflow an int. On failure
    // number is left untouched.
    if (text.empty() || text.size() > 7) {
        return false;
    }
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > MAX_ROWS) {
        return false;
    }
    number = value;
    return true;
}

// Walks the text from one '<' to the next, keeping the names of the open elements on a stack whose
// size is the depth. start_tag and end_tag check the syntax and report to open_element and
// close_element, which decide by depth and local name what belongs in the layout. The stack holds
// views into the text, so the text must outlive the scan. An object serves for one run, since
// run() moves the layout out.
class Scanner {
public:
    Scanner(const char* xml, qsizetype size) : _xml(xml), _size(size) {}

    WorksheetLayout run() {
        qsizetype pos = 0;
        while (true) {
            // Jumps over character data without looking at it; markup() then returns the position
            // just past what it handled.
            const void* found = std::memchr(_xml + pos, '<', size_t(_size - pos));
            if (found == nullptr) {
                break;
            }
            pos = static_cast<const char*>(found) - _xml;
            pos = markup(pos);
        }
        // Names still on the stack at the end of the text mean that elements were left open.
        if (!_stack.empty()) {
            fail("ends inside an element", _size);
        }
        if (!_found_data) {
            fail("has no sheetData", _size);
        }
        return std::move(_layout);
    }

private:
    // Skips to just past `terminator`, starting at `from`.
    qsizetype skip_past(qsizetype from, std::string_view terminator) const {
        // The search starts after the opening characters, so these cannot serve as part of the
        // terminator: "<!-->" does not close itself.
        const std::string_view rest(_xml + from, size_t(_size - from));
        const size_t at = rest.find(terminator);
        if (at == std::string_view::npos) {
            fail("is cut off inside markup", from);
        }
        return from + qsizetype(at + terminator.size());
    }

    bool starts_with(qsizetype at, std::string_view text) const {
        // The length test comes first and keeps memcmp inside the buffer.
        return _size - at >= qsizetype(text.size()) &&
               std::memcmp(_xml + at, text.data(), text.size()) == 0;
    }

    qsizetype name_end(qsizetype at) const {
        while (at < _size && !is_space(_xml[at]) && _xml[at] != '>' && _xml[at] != '/') {
            ++at;
        }
        return at;
    }

    // Handles the markup that starts at `at` (a '<'); returns where scanning goes on.
    qsizetype markup(qsizetype at) {
        if (starts_with(at, "<?")) {
            return skip_past(at + 2, "?>");
        }
        if (starts_with(at, "<!--")) {
            return skip_past(at + 4, "-->");
        }
        // Comments and CDATA must be tested before the general "<!" below, which refuses whatever
        // is left. Their content is skipped whole because it may contain a '<' that starts no tag.
        if (starts_with(at, "<![CDATA[")) {
            return skip_past(at + 9, "]]>");
        }
        if (starts_with(at, "<!")) {
            // No part of a package needs a DOCTYPE, and entity declarations are an attack.
            fail("declares a DOCTYPE, which is refused,", at);
        }
        if (starts_with(at, "</")) {
            return end_tag(at);
        }
        return start_tag(at);
    }

    qsizetype end_tag(qsizetype at) {
        const qsizetype name_begin = at + 2;
        const qsizetype stop = name_end(name_begin);
        const std::string_view name(_xml + name_begin, size_t(stop - name_begin));
        qsizetype pos = stop;
        while (pos < _size && is_space(_xml[pos])) {
            ++pos;
        }
        if (pos >= _size || _xml[pos] != '>') {
            fail("has a malformed end tag", at);
        }
        // Compares full names, prefix included, with the innermost open element.
        if (_stack.empty() || _stack.back() != name) {
            fail("has an end tag that does not match its start tag", at);
        }
        // Taken before the pop, so that close_element sees the same depth open_element was given.
        const size_t depth = _stack.size();
        _stack.pop_back();
        close_element(at, pos + 1, depth, false);
        return pos + 1;
    }

    qsizetype start_tag(qsizetype at) {
        const qsizetype name_begin = at + 1;
        const qsizetype stop = name_end(name_begin);
        if (stop == name_begin) {
            fail("has a '<' that starts no element", at);
        }
        const std::string_view name(_xml + name_begin, size_t(stop - name_begin));
        // The element is not on the stack yet, hence the 1: the root gets depth 1.
        const size_t depth = _stack.size() + 1;
        std::string_view reference;
        bool has_reference = false;
        qsizetype pos = stop;
        bool empty = false;
        // Each round reads one attribute or ends the tag at '>' or '/>'. Every other way out is an
        // error.
        while (true) {
            while (pos < _size && is_space(_xml[pos])) {
                ++pos;
            }
            if (pos >= _size) {
                fail("is cut off inside a start tag", at);
            }
            if (_xml[pos] == '>') {
                ++pos;
                break;
            }
            if (_xml[pos] == '/') {
                if (pos + 1 >= _size || _xml[pos + 1] != '>') {
                    fail("has a malformed start tag", at);
                }
                pos += 2;
                empty = true;
                break;
            }
            const qsizetype attribute_begin = pos;
            while (pos < _size && !is_space(_xml[pos]) && _xml[pos] != '=' && _xml[pos] != '>' &&
                   _xml[pos] != '/') {
                ++pos;
            }
            const std::string_view attribute(_xml + attribute_begin, size_t(pos - attribute_begin));
            while (pos < _size && is_space(_xml[pos])) {
                ++pos;
            }
            if (attribute.empty() || pos >= _size || _xml[pos] != '=') {
                fail("has a malformed attribute", attribute_begin);
            }
            ++pos;
            while (pos < _size && is_space(_xml[pos])) {
                ++pos;
            }
            if (pos >= _size || (_xml[pos] != '"' && _xml[pos] != '\'')) {
                fail("has an attribute without quotes", attribute_begin);
            }
            const char quote = _xml[pos];
            // Looks for the same quote character that opened the value, so a '>' or '/' inside it
            // does not end the tag.
            const void* closing = std::memchr(_xml + pos + 1, quote, size_t(_size - pos - 1));
            if (closing == nullptr) {
                fail("is cut off inside an attribute", attribute_begin);
            }
            const qsizetype value_end = static_cast<const char*>(closing) - _xml;
            // Only an unprefixed "r" is kept, as the raw bytes between the quotes. Rows and cells
            // both use this name for their position.
            if (attribute == "r") {
                reference = std::string_view(_xml + pos + 1, size_t(value_end - pos - 1));
                has_reference = true;
            }
            pos = value_end + 1;
        }
        open_element(at, pos, name, depth, has_reference, reference);
        // An empty element is opened and closed in one go and never enters the stack, so an empty
        // row still gets both its begin and its end.
        if (empty) {
            close_element(at, pos, depth, true);
        } else {
            _stack.push_back(name);
        }
        return pos;
    }

    // Called with the element's '<' and the end of its start tag.
    void open_element(qsizetype at, qsizetype tag_end, std::string_view name, size_t depth,
                      bool has_reference, std::string_view reference) {
        // The depth test keeps a sheetData nested deeper in the worksheet from being taken for the
        // real one.
        if (depth == DATA_DEPTH && local_part(name) == "sheetData") {
            if (_found_data) {
                fail("has a second sheetData", at);
            }
            _found_data = true;
            _in_data = true;
            _layout.data_begin = tag_end;
            // The text before the first row starts right behind the sheetData tag; after that,
            // each closed row moves the gap start to its own end.
            _gap_begin = tag_end;
            return;
        }
        if (!_in_data) {
            return;
        }
        if (depth == ROW_DEPTH && local_part(name) == "row") {
            ScannedRow row;
            row.begin = at;
            row.gap_begin = _gap_begin;
            row.has_reference = has_reference;
            if (has_reference) {
                if (!parse_row_number(reference, row.number)) {
                    fail("has a row with an invalid number", at);
                }
            } else {
                // A row without a number follows the one before it: after r="5" it becomes 6, and
                // the first row of a sheet becomes 1.
                row.number = _previous_row + 1;
                if (row.number > MAX_ROWS) {
                    fail("has more rows than a worksheet holds", at);
                }
            }
            _previous_row = row.number;
            // Added with its end still open; close_element fills that in. The columns stay 0 until
            // a cell is seen, which is how update_dimension recognises a row without cells.
            _layout.rows.push_back(row);
            _in_row = true;
            // Column counting starts afresh, so a first cell without a reference is column 1.
            _previous_column = 0;
        } else if (_in_row && depth == CELL_DEPTH && local_part(name) == "c") {
            // A cell with no usable reference takes the column after the previous cell. Cells
            // "B2", one without a reference, and "F2" count as 2, 3 and 6, so the row spans 2 to
            // 6.
            const int implied = _previous_column + 1;
            const int column = has_reference ? column_of(reference) : 0;
            _previous_column = column > 0 ? column : implied;
            ScannedRow& row = _layout.rows.back();
            if (row.first_column == 0 || _previous_column < row.first_column) {
                row.first_column = _previous_column;
            }
            row.last_column = std::max(row.last_column, _previous_column);
        } else if (_in_row && depth == CELL_DEPTH + 1 && local_part(name) == "f") {
            _layout.rows.back().has_formula = true;
        }
    }

    // Called with the '<' of the element's end tag (or of the empty element), the end of
    // that tag, and the element's depth.
    void close_element(qsizetype at, qsizetype end, size_t depth, bool empty) {
        if (!_in_data) {
            return;
        }
        // Only one element can be open at this depth, so while _in_data is set this must be
        // sheetData itself.
        if (depth == DATA_DEPTH) {
            _in_data = false;
            _layout.data_self_closing = empty;
            // The end is the '<' of the end tag, leaving that tag outside the range. For an empty
            // element it equals data_begin, which makes the range empty.
            _layout.data_end = empty ? end : at;
            return;
        }
        // _in_row is false for an element at row depth that is no row; without that test its end
        // would overwrite the end of the row before it.
        if (depth == ROW_DEPTH && _in_row) {
            _layout.rows.back().end = end;
            _gap_begin = end;
            _in_row = false;
        }
    }

    const char* _xml;
    qsizetype _size;
    // Full names of the open elements, outermost first.
    std::vector<std::string_view> _stack;
    WorksheetLayout _layout;
    bool _found_data = false;
    bool _in_data = false;
    // Set between a row's tags; cells and formulas are noted only while it holds.
    bool _in_row = false;
    qsizetype _gap_begin = 0;
    // Number of the latest row in document order, explicit or implied; 0 before the first.
    int _previous_row = 0;
    int _previous_column = 0;
};

}  // namespace

// The layout holds byte offsets into xml, so it is useful only together with the same bytes, which
// load_worksheet keeps beside it.
WorksheetLayout scan_worksheet(const char* xml, qsizetype size) {
    return Scanner(xml, size).run();
}

}  // namespace kestrune::xlsx
