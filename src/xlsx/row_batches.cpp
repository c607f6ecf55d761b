// Worksheet rows read in batches: the inflated text is cut after the last complete row, and
// each batch of whole rows is parsed by pugixml as one fragment and walked for its cells.
#include "xlsx/row_batches.h"

#include "base/background_call.h"
#include "base/bounded_channel.h"
#include "xlsx/ooxml_names.h"
#include "xlsx/package.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <pugixml.hpp>
#include <string>
#include <string_view>

namespace kestrune::xlsx {

namespace {

constexpr std::string_view ROW_END = "</row>";
constexpr std::string_view DATA_START = "<sheetData";
constexpr std::string_view DATA_END = "</sheetData>";
// Before sheetData come only small elements (the widest is a list of column widths).
constexpr size_t MAX_PROLOG = 16 * 1024 * 1024;
// A batch that does not parse may have been cut at a "</row>" inside a CDATA section or a
// comment; it is tried again with more text, but no row or section is this long.
constexpr size_t MAX_PENDING = 64 * 1024 * 1024;

// Ends the inflating early once the handler has what it wants.
struct StopReading {};

// Batches of rows waiting for the caller's thread.
constexpr size_t MAX_WAITING_BATCHES = 4;

struct ParsedRow {
    int row = 0;
    std::vector<Cell> cells;
};
using RowBatch = std::vector<ParsedRow>;

// Rows parsed on the reading thread, handed to the caller's thread a batch at a time, so that
// parsing and the caller's work on the rows run side by side. Batches the caller is done with
// come back to be filled again without allocating their rows anew.
using RowHandOver = BoundedChannel<RowBatch>;

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

// The end of the start tag that begins at `at` (just past its '>'), skipping quoted values;
// npos when it is not complete.
size_t start_tag_end(std::string_view text, size_t at) {
    char quote = 0;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
            quote = c == quote ? 0 : quote;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return std::string_view::npos;
}

// Whether the text before <sheetData is in the form the batches handle: optional UTF-8 byte
// order mark, an XML declaration naming UTF-8 or no encoding, comments, and a root element
// whose default namespace is the spreadsheet namespace. Anything else, a document type
// declaration above all, is left to the other reader, which refuses or reads it exactly.
bool plain_prolog(std::string_view prolog) {
    if (prolog.substr(0, 3) == "\xEF\xBB\xBF") {
        prolog.remove_prefix(3);
    }
    size_t at = 0;
    while (at < prolog.size() && is_space(prolog[at])) {
        ++at;
    }
    if (prolog.substr(at, 5) == "<?xml") {
        const size_t end = prolog.find("?>", at);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view declaration = prolog.substr(at, end - at);
        const size_t encoding = declaration.find("encoding");
        if (encoding != std::string_view::npos) {
            const size_t open = declaration.find_first_of("\"'", encoding);
            const size_t close = open == std::string_view::npos
                                     ? open
                                     : declaration.find(declaration[open], open + 1);
            if (close == std::string_view::npos ||
                !equal_ignoring_case(declaration.substr(open + 1, close - open - 1), "utf-8")) {
                return false;
            }
        }
        at = end + 2;
    }
    // Comments and processing instructions may stand before the root.
    while (true) {
        while (at < prolog.size() && is_space(prolog[at])) {
            ++at;
        }
        if (prolog.substr(at, 4) == "<!--") {
            const size_t end = prolog.find("-->", at + 4);
            if (end == std::string_view::npos) {
                return false;
            }
            at = end + 3;
        } else if (prolog.substr(at, 2) == "<?") {
            const size_t end = prolog.find("?>", at + 2);
            if (end == std::string_view::npos) {
                return false;
            }
            at = end + 2;
        } else {
            break;
        }
    }
    if (prolog.substr(at, 1) != "<" || prolog.substr(at, 2) == "<!") {
        return false;
    }
    const size_t root_end = start_tag_end(prolog, at);
    if (root_end == std::string_view::npos) {
        return false;
    }
    const std::string_view root = prolog.substr(at, root_end - at);
    const auto declares_default = [&](const char* ns) {
        return root.find(" xmlns=\"" + std::string(ns) + '"') != std::string_view::npos;
    };
    const bool default_namespace =
        declares_default(MAIN_NAMESPACE) || declares_default(STRICT_MAIN_NAMESPACE);
    // Between the root and sheetData: elements, no comment that could hide the real
    // sheetData, no CDATA or declaration.
    return default_namespace && prolog.find("<!", root_end) == std::string_view::npos;
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

class BatchReader {
public:
    BatchReader(const CellContext& context, RowHandOver& hand_over)
        : _context(context), _hand_over(hand_over) {}

    // Parses whole rows and hands them over. In place, the text is changed and a fragment
    // that does not parse is malformed XML; otherwise the text is copied first and such a
    // fragment only makes the call return false, having handed over nothing.
    bool read(char* text, size_t size, qint64 offset, bool in_place) {
        if (size == 0) {
            return true;
        }
        constexpr unsigned OPTIONS = pugi::parse_fragment | pugi::parse_cdata |
                                     pugi::parse_ws_pcdata_single | pugi::parse_eol;
        const pugi::xml_parse_result parsed =
            in_place ? _document.load_buffer_inplace(text, size, OPTIONS, pugi::encoding_utf8)
                     : _document.load_buffer(text, size, OPTIONS, pugi::encoding_utf8);
        if (!parsed) {
            if (!in_place) {
                return false;
            }
            throw malformed(parsed.description(), offset + parsed.offset);
        }
        _offset = offset;
        try {
            for (pugi::xml_node row = _document.first_child(); row; row = row.next_sibling()) {
                if (row.type() == pugi::node_element && std::strcmp(row.name(), "row") == 0) {
                    read_row(row);
                }
            }
        } catch (const XlsxError&) {
            hand_over_rows();  // the rows before the fault, as a reader of events would
            throw;
        }
        hand_over_rows();
        return true;
    }

    const QString& path() const { return _context.path; }
    const QString& part() const { return _context.part; }

    XlsxError malformed(const char* what, qint64 offset) const {
        return XlsxError(QStringLiteral("Malformed XML in part %1 of %2: %3 (at byte %4).")
                             .arg(_context.part, _context.path, QString::fromUtf8(what))
                             .arg(offset));
    }

private:
    void hand_over_rows() {
        if (_used == 0)
            return;
        _batch.resize(_used);
        if (!_hand_over.push(std::move(_batch)))
            throw StopReading{};  // the caller wants no more rows
        _batch = _hand_over.take_spare().value_or(RowBatch{});
        _used = 0;
    }

    void read_row(const pugi::xml_node& row) {
        const pugi::xml_attribute reference = row.attribute("r");
        const qint64 number = reference ? whole_number(reference.value()) : -1;
        // Rows without a number follow the previous one.
        _row = number > 0 && number <= MAX_ROWS ? int(number) : _row + 1;
        if (_used == _batch.size())
            _batch.emplace_back();
        ParsedRow& parsed = _batch[_used];  // counted once it is whole
        parsed.row = _row;
        std::vector<Cell>& cells = parsed.cells;
        cells.clear();
        int column = 0;
        for (pugi::xml_node cell = row.first_child(); cell; cell = cell.next_sibling()) {
            if (cell.type() != pugi::node_element || std::strcmp(cell.name(), "c") != 0) {
                continue;
            }
            // One pass over the attributes; only one-letter names matter, the first of each.
            const char* reference = nullptr;
            StoredCell stored;
            bool typed = false;
            bool styled = false;
            for (pugi::xml_attribute attribute = cell.first_attribute(); attribute;
                 attribute = attribute.next_attribute()) {
                const char* name = attribute.name();
                if (name[0] == 0 || name[1] != 0)
                    continue;
                if (name[0] == 'r' && reference == nullptr) {
                    reference = attribute.value();
                } else if (name[0] == 't' && !typed) {
                    typed = true;
                    stored.type = attribute.value();
                } else if (name[0] == 's' && !styled) {
                    styled = true;
                    stored.style = whole_number(attribute.value());
                }
            }
            const int referenced = reference != nullptr ? reference_column(reference) : 0;
            // Cells without a reference follow the previous one.
            column = referenced > 0 ? referenced : column + 1;
            CellValue value = read_cell(cell, stored);
            if (!value.is_empty()) {
                cells.push_back({column, std::move(value)});
            }
        }
        const auto by_column = [](const Cell& a, const Cell& b) { return a.column < b.column; };
        if (!std::is_sorted(cells.begin(), cells.end(), by_column)) {
            std::stable_sort(cells.begin(), cells.end(), by_column);
        }
        ++_used;
    }

    // The value of `cell`, whose attributes are in `stored` already.
    CellValue read_cell(const pugi::xml_node& cell, StoredCell& stored) {
        _value.clear();
        _inline.clear();
        for (pugi::xml_node part = cell.first_child(); part; part = part.next_sibling()) {
            if (part.type() != pugi::node_element) {
                continue;
            }
            const char* name = part.name();
            if (std::strcmp(name, "v") == 0) {
                stored.has_value = true;
                append_text(part, _value);
            } else if (std::strcmp(name, "is") == 0) {
                stored.has_inline = true;
                append_runs(part, _inline);
            }
        }
        stored.value = _value;
        stored.inline_text = _inline;
        return cell_value_of(stored, _context);
    }

    // The text of <t> elements below `node`, leaving out phonetic runs (<rPh>). The walk
    // climbs back by parent links instead of recursing: the file decides how deep it goes.
    void append_runs(const pugi::xml_node& node, std::string& out) {
        pugi::xml_node at = node.first_child();
        while (at) {
            if (at.type() == pugi::node_element) {
                if (std::strcmp(at.name(), "t") == 0) {
                    append_text(at, out);
                } else if (std::strcmp(at.name(), "rPh") != 0 && at.first_child()) {
                    at = at.first_child();
                    continue;
                }
            }
            while (!at.next_sibling()) {
                at = at.parent();
                if (at == node) {
                    return;
                }
            }
            at = at.next_sibling();
        }
    }

    // The character data of an element, with references decoded (CDATA as it stands).
    void append_text(const pugi::xml_node& element, std::string& out) {
        for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
            if (child.type() == pugi::node_cdata) {
                out += child.value();
            } else if (child.type() == pugi::node_pcdata) {
                append_decoded(child.value(), out);
            }
        }
    }

    // Only the five predefined entities and character references exist without a document
    // type declaration; any other reference makes the XML malformed, as for every reader.
    void append_decoded(const char* text, std::string& out) {
        const char* amp = std::strchr(text, '&');
        if (amp == nullptr) {
            out += text;
            return;
        }
        while (amp != nullptr) {
            out.append(text, size_t(amp - text));
            const char* semicolon = std::strchr(amp, ';');
            if (semicolon == nullptr) {
                throw malformed("a reference without its ';'", _offset);
            }
            const std::string_view name(amp + 1, size_t(semicolon - amp - 1));
            if (name == "lt") {
                out += '<';
            } else if (name == "gt") {
                out += '>';
            } else if (name == "amp") {
                out += '&';
            } else if (name == "quot") {
                out += '"';
            } else if (name == "apos") {
                out += '\'';
            } else if (name.size() > 1 && name[0] == '#') {
                append_utf8(out, character_reference(name.substr(1)));
            } else {
                throw malformed("undefined entity", _offset);
            }
            text = semicolon + 1;
            amp = std::strchr(text, '&');
        }
        out += text;
    }

    char32_t character_reference(std::string_view digits) const {
        const bool hex = digits.front() == 'x';
        if (hex) {
            digits.remove_prefix(1);
        }
        char32_t code = 0;
        for (const char c : digits) {
            int digit = -1;
            if (c >= '0' && c <= '9') {
                digit = c - '0';
            } else if (hex && (c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
                digit = (c | 0x20) - 'a' + 10;
            }
            if (digit < 0 || code > 0x10FFFF) {
                throw malformed("a malformed character reference", _offset);
            }
            code = code * (hex ? 16 : 10) + char32_t(digit);
        }
        // Characters XML does not allow, surrogates among them, are malformed as references too.
        const bool allowed =
            code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
            (code >= 0xE000 && code <= 0xFFFD) || (code >= 0x10000 && code <= 0x10FFFF);
        if (digits.empty() || !allowed) {
            throw malformed("a reference to a character XML does not allow", _offset);
        }
        return code;
    }

    const CellContext& _context;
    RowHandOver& _hand_over;
    RowBatch _batch;   // the rows parsed since the last hand-over, and room for more
    size_t _used = 0;  // rows of _batch in use
    pugi::xml_document _document;
    qint64 _offset = 0;  // of the batch in the part, for messages
    int _row = 0;
    std::string _value;
    std::string _inline;
};

// The inflated text of the part as it arrives: first the text before sheetData, then batches
// of whole rows, then the rest.
class RowCutter {
public:
    enum class Verdict { undecided, plain, other };

    explicit RowCutter(BatchReader& reader) : _reader(reader) {}

    Verdict verdict() const { return _verdict; }

    void add(const char* data, qsizetype size) {
        _text.append(data, size_t(size));
        if (_verdict == Verdict::undecided) {
            decide();
        }
        if (_verdict == Verdict::plain) {
            cut_rows();
        }
    }

    // At the end of the part: the last rows, and the end of sheetData must be there.
    void finish() {
        if (_verdict == Verdict::undecided) {
            _verdict = Verdict::other;
        }
        if (_verdict != Verdict::plain) {
            return;
        }
        const std::string_view rest = std::string_view(_text).substr(_begin);
        const size_t data_end = rest.rfind(DATA_END);
        if (data_end == std::string_view::npos) {
            throw _reader.malformed("the part ends inside sheetData",
                                    _consumed + qint64(_text.size()));
        }
        read_batch(data_end, true);
    }

private:
    void decide() {
        const size_t start = _text.find(DATA_START, _searched);
        if (start == std::string::npos) {
            _searched = _text.size() - std::min(_text.size(), DATA_START.size());
            if (_text.size() > MAX_PROLOG) {
                _verdict = Verdict::other;
            }
            return;
        }
        _searched = start;
        const size_t tag_end = start_tag_end(_text, start);
        if (tag_end == std::string::npos) {
            return;
        }
        const char after = _text[start + DATA_START.size()];
        const bool whole_name = after == '>' || is_space(after);
        const std::string_view tag(_text.data() + start, tag_end - start);
        _verdict = whole_name && tag.find("xmlns") == std::string_view::npos &&
                           tag.substr(tag.size() - 2) != "/>" &&
                           plain_prolog(std::string_view(_text).substr(0, start))
                       ? Verdict::plain
                       : Verdict::other;
        _begin = tag_end;
    }

    // Reads the rows up to the last row end tag that has arrived. Only the text that came
    // since the last search is searched, so each byte is looked at a bounded number of times
    // however long a row grows.
    void cut_rows() {
        const size_t from = std::max(_begin, _searched_rows);
        const std::string_view fresh = std::string_view(_text).substr(from);
        if (const size_t last = fresh.rfind(ROW_END); last != std::string_view::npos) {
            _row_end = from + last + ROW_END.size();
        }
        if (!_data_ended && fresh.find(DATA_END) != std::string_view::npos) {
            _data_ended = true;
        }
        // A tag may be cut between two chunks: its start is searched again with the next.
        _searched_rows = _text.size() - std::min(_text.size(), DATA_END.size() - 1);
        if (_row_end <= _begin) {
            // No row ends in what has arrived. Past sheetData that is the rest of the part,
            // bounded by the part's size; inside it, it is one row, and no real row is this
            // long, while holding it would cost memory out of proportion to the file.
            if (!_data_ended && _text.size() - _begin > MAX_PENDING) {
                throw WorkbookLimitError(WorkbookLimitError::Limit::row_size, _reader.path(),
                                         _reader.part(), qint64(MAX_PENDING));
            }
            return;
        }
        const size_t size = _row_end - _begin;
        if (size >= _wait_for) {
            read_batch(size, false);
        }
    }

    // Drops the text that has been read from the front of the buffer.
    void drop_read_text() {
        _consumed += qint64(_begin);
        _text.erase(0, _begin);
        _searched_rows -= std::min(_searched_rows, _begin);
        _row_end -= std::min(_row_end, _begin);
        _begin = 0;
    }

    // Reads `size` bytes of rows from `_begin`; `last` when no more text will come.
    void read_batch(size_t size, bool last) {
        char* batch = _text.data() + _begin;
        const qint64 offset = _consumed + qint64(_begin);
        // Only inside a CDATA section, a comment or a processing instruction can "</row>"
        // be text rather than a tag. Where the batch has any of them, it is parsed from a
        // copy; when it does not parse, the cut lay inside one and the batch waits for more.
        const bool sections =
            has_markup_after_lt(batch, size, '!') || has_markup_after_lt(batch, size, '?');
        if (!_reader.read(batch, size, offset, !sections)) {
            if (last || size > MAX_PENDING) {
                _reader.read(batch, size, offset, true);  // throws what is wrong with it
            }
            _wait_for = size * 2;
            return;
        }
        _wait_for = 0;
        _begin += size;
        // Drop what has been read once it is most of the buffer.
        if (_begin > _text.size() / 2) {
            drop_read_text();
        }
    }

    static bool has_markup_after_lt(const char* text, size_t size, char mark) {
        for (const char* at = text;
             (at = static_cast<const char*>(std::memchr(at, mark, size_t(text + size - at)))) !=
             nullptr;
             ++at) {
            if (at > text && at[-1] == '<') {
                return true;
            }
        }
        return false;
    }

    BatchReader& _reader;
    std::string _text;
    size_t _begin = 0;          // where the unread rows start in `_text`
    qint64 _consumed = 0;       // bytes of the part dropped from the front of `_text`
    size_t _searched = 0;       // where to look for sheetData next
    size_t _wait_for = 0;       // after a batch that did not parse: the size to wait for
    size_t _searched_rows = 0;  // where the search for row end tags goes on
    size_t _row_end = 0;        // just past the last row end tag found
    bool _data_ended = false;   // "</sheetData>" has arrived
    Verdict _verdict = Verdict::undecided;
};

}  // namespace

bool read_rows_in_batches(const Package& package, const QString& part, const CellContext& context,
                          const WorkbookReader::RowHandler& on_row) {
    RowHandOver hand_over(MAX_WAITING_BATCHES, MAX_WAITING_BATCHES);
    RowCutter::Verdict verdict = RowCutter::Verdict::undecided;
    // Inflating, cutting and parsing run on a thread of their own (inflating on yet another);
    // this thread hands the rows to `on_row`. The thread is joined on every way out.
    const BackgroundCall reading([&] {
        std::exception_ptr failure;
        try {
            BatchReader reader(context, hand_over);
            RowCutter cutter(reader);
            try {
                package.read_chunks_ahead(part, [&](const char* data, qsizetype size) {
                    cutter.add(data, size);
                    if (cutter.verdict() == RowCutter::Verdict::other) {
                        throw StopReading{};
                    }
                });
                cutter.finish();
            } catch (const StopReading&) {
            }
            verdict = cutter.verdict();
        } catch (...) {
            failure = std::current_exception();
        }
        hand_over.close(std::move(failure));
    });
    try {
        // pop() rethrows what ended the reading, once the batches before it are handled.
        while (std::optional<RowBatch> batch = hand_over.pop()) {
            for (const ParsedRow& row : *batch) {
                if (!on_row(row.row, row.cells)) {
                    hand_over.cancel();
                    return true;  // rows were handed over, so the form was the plain one
                }
            }
            hand_over.give_back(std::move(*batch));
        }
    } catch (...) {
        hand_over.cancel();
        throw;
    }
    return verdict == RowCutter::Verdict::plain;
}

}  // namespace kestrune::xlsx
