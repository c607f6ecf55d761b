// Reading the shared strings with expat into one text buffer with an end offset per item.
#include "xlsx/shared_strings.h"

#include "xlsx/ooxml_names.h"
#include "xlsx/package.h"
#include "xlsx/sheet_cells.h"

#include <QByteArray>
#include <exception>
#include <expat.h>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::xlsx {

namespace {

// Turns the shared-strings part into one QString and a list of end offsets, without building a
// tree. Chunks of the part go to expat, whose element and text callbacks pass through
// Parse::guarded to a Collector; it gathers the UTF-8 of one item and, at the item's end tag,
// decodes it onto the shared text. An exception raised in a callback is parked in Parse, stops the
// parser, and is thrown again once XML_Parse has returned. Looking up an item is then a slice
// between two neighbouring offsets.
constexpr char NS_SEPARATOR = '\x01';

std::string_view local_name(const XML_Char* name) {
    const std::string_view whole(name);
    const size_t cut = whole.rfind(NS_SEPARATOR);
    return cut == std::string_view::npos ? whole : whole.substr(cut + 1);
}

// Only elements of the spreadsheet namespaces (or none) count; a foreign "t" is no text.
bool in_sheet_ns(const XML_Char* name) {
    const std::string_view whole(name);
    const size_t cut = whole.rfind(NS_SEPARATOR);
    if (cut == std::string_view::npos) {
        return true;
    }
    const std::string_view ns = whole.substr(0, cut);
    return ns == MAIN_NAMESPACE || ns == STRICT_MAIN_NAMESPACE;
}

class Collector {
public:
    explicit Collector(QString& text, std::vector<quint32>& ends) : _text(text), _ends(ends) {}

    void start(const XML_Char* name) {
        // _skip counts open elements from the rPh inwards: rPh sets 1, a "t" inside makes it 2,
        // and the two end tags bring it back to 0. Elements in between never reach the name
        // checks, so they cannot set _in_t.
        if (_skip > 0) {
            ++_skip;
            return;
        }
        if (!in_sheet_ns(name)) {
            return;
        }
        const std::string_view local = local_name(name);
        if (!_in_item) {
            if (local == "si") {
                _in_item = true;
                _item.clear();
            }
        } else if (local == "rPh") {
            _skip = 1;
        } else if (local == "t") {
            _in_t = true;
        }
    }

    void end(const XML_Char* name) {
        if (_skip > 0) {
            --_skip;
            return;
        }
        if (!_in_item || !in_sheet_ns(name)) {
            return;
        }
        const std::string_view local = local_name(name);
        if (local == "t") {
            _in_t = false;
        } else if (local == "si") {
            _in_item = false;
            _in_t = false;
            // Decoding waits for the whole item, so an escape split over two runs or two callbacks
            // is still recognised. Items "ab", "" and "cde" leave the ends 2, 2 and 5: an empty
            // item keeps its entry, or the later indexes would shift.
            _text += decode_escapes(QString::fromUtf8(_item.data(), qsizetype(_item.size())));
            // Ends count UTF-16 units and are stored in 32 bits, so the size is checked before it
            // is narrowed.
            if (quint64(_text.size()) > std::numeric_limits<quint32>::max()) {
                throw XlsxError(QStringLiteral("The shared strings hold too much text."));
            }
            _ends.push_back(quint32(_text.size()));
        }
    }

    // Expat may deliver one text in several pieces, hence the append.
    void text(const char* data, int size) {
        if (_in_t && _skip == 0) {
            _item.append(data, size_t(size));
        }
    }

private:
    QString& _text;
    std::vector<quint32>& _ends;
    std::string _item;  // UTF-8 of the item being read
    bool _in_item = false;
    bool _in_t = false;
    int _skip = 0;  // depth inside a phonetic run
};

struct Parse {
    Collector collector;
    std::exception_ptr failure;
    XML_Parser parser = nullptr;

    // Keeps the first error. XML_FALSE makes the stop final, so XML_Parse returns an error status
    // and feed can rethrow what is stored here.
    void fail(std::exception_ptr error) {
        if (!failure) {
            failure = std::move(error);
        }
        XML_StopParser(parser, XML_FALSE);
    }

    // A C++ exception must not unwind through expat's C frames, so it is caught here. Expat can
    // still make a few calls after XML_StopParser; the early return ignores them.
    template <typename Call> static void guarded(void* data, Call call) {
        auto* self = static_cast<Parse*>(data);
        if (self->failure) {
            return;
        }
        try {
            call(self->collector);
        } catch (...) {
            self->fail(std::current_exception());
        }
    }
};

}  // namespace

SharedStrings SharedStrings::read(const Package& package, const QString& part) {
    SharedStrings strings;
    // Declared before the parser and so destroyed after it: expat holds the address of this object
    // as its user data.
    Parse parse{Collector(strings._text, strings._ends), nullptr, nullptr};
    const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(
        XML_ParserCreateNS(nullptr, NS_SEPARATOR), XML_ParserFree);
    if (!parser) {
        throw XlsxError(QStringLiteral("Out of memory reading %1.").arg(part));
    }
    parse.parser = parser.get();
    const QString where = QStringLiteral("part %1 of %2").arg(part, package.path());
    XML_SetUserData(parser.get(), &parse);
    XML_SetElementHandler(
        parser.get(),
        [](void* data, const XML_Char* name, const XML_Char**) {
            Parse::guarded(data, [&](Collector& collector) { collector.start(name); });
        },
        [](void* data, const XML_Char* name) {
            Parse::guarded(data, [&](Collector& collector) { collector.end(name); });
        });
    XML_SetCharacterDataHandler(parser.get(), [](void* data, const XML_Char* text, int size) {
        Parse::guarded(data, [&](Collector& collector) { collector.text(text, size); });
    });
    // No part of a workbook needs a document type declaration, and entity expansion lives
    // there: refuse it before any entity is declared.
    XML_SetStartDoctypeDeclHandler(
        parser.get(), [](void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
            auto* self = static_cast<Parse*>(data);
            self->fail(std::make_exception_ptr(
                XlsxError(QStringLiteral("refused XML with a document type declaration"))));
        });
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);

    const auto feed = [&](const char* data, qsizetype size, bool final) {
        if (XML_Parse(parser.get(), data, int(size), final ? XML_TRUE : XML_FALSE) ==
            XML_STATUS_OK) {
            return;
        }
        // The stored failure goes first, since expat itself would only report that parsing was
        // aborted.
        if (parse.failure) {
            std::rethrow_exception(parse.failure);
        }
        throw XlsxError(
            QStringLiteral("Malformed XML in %1: %2 (line %3).")
                .arg(where, QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser.get()))))
                .arg(XML_GetCurrentLineNumber(parser.get())));
    };
    package.read_chunks(part, [&](const char* data, qsizetype size) { feed(data, size, false); });
    // The empty final call makes expat report a document that is empty or ends inside an element.
    feed(nullptr, 0, true);
    strings._text.squeeze();
    strings._ends.shrink_to_fit();
    return strings;
}

// The index must be below size(). With the ends 2, 2 and 5, item 2 starts at 2 and is 3 units
// long.
QString SharedStrings::operator[](size_t index) const {
    const qsizetype begin = index == 0 ? 0 : qsizetype(_ends[index - 1]);
    return _text.sliced(begin, qsizetype(_ends[index]) - begin);
}

}  // namespace kestrune::xlsx
