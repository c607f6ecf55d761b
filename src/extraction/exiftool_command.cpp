// The extraction command line, and ExifTool's output turned into a table, failures and progress.
#include "extraction/exiftool_command.h"

#include "extraction/date_time_text.h"
#include "table/csv_reader.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>

namespace kestrune {

namespace {

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

bool has_visible_character(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

// Splits at LF, CRLF and lone CR, as ExifTool's streams may use any of them.
std::vector<QStringView> split_lines(QStringView text) {
    std::vector<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == u'\r') {
            lines.push_back(text.mid(start, i - start));
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
                ++i;
            }
            start = i + 1;
        }
    }
    if (start < text.size()) {
        lines.push_back(text.mid(start));
    }
    return lines;
}

// A text column with each value put through `rewrite`, or nothing when no value changed.
// `rewrite` returns the new text, or nothing to keep the value as it is.
template <typename Rewrite>
std::optional<MetadataColumn> rewritten_text_column(const MetadataColumn& column, Rewrite rewrite) {
    if (column.type() != ColumnType::text) {
        return std::nullopt;
    }
    TextColumnBuilder builder(column.size());
    bool changed = false;
    for (qsizetype row = 0; row < column.size(); ++row) {
        if (column.is_missing(row)) {
            builder.append_missing();
            continue;
        }
        const QStringView value = column.text_view(row);
        if (const std::optional<QString> rewritten = rewrite(value)) {
            builder.append(*rewritten);
            changed = true;
        } else {
            builder.append(value);
        }
    }
    if (!changed) {
        return std::nullopt;
    }
    return builder.build();
}

// A date column rewritten with `pattern`, or nothing when no value in it is a known date.
// Values that are not texts are never dates.
std::optional<MetadataColumn> reformatted_date_column(const MetadataColumn& column,
                                                      const QString& pattern) {
    static const QStringList source_formats = [] {
        QStringList formats;
        for (const char* format : DATETIME_SOURCE_FORMATS) {
            formats << QString::fromLatin1(format);
        }
        return formats;
    }();
    return rewritten_text_column(column, [&](QStringView value) -> std::optional<QString> {
        for (const QString& source_format : source_formats) {
            if (const std::optional<DateTimeFields> date = parse_date_time(value, source_format)) {
                return format_date_time(*date, pattern);
            }
        }
        return std::nullopt;
    });
}

// Where a folder really is, in the form two ways of reaching it compare equal in; empty for
// anything that is not an existing folder.
QString walk_key(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir()) {
        return {};
    }
    QString key = info.canonicalFilePath();
#ifdef Q_OS_WIN
    key = key.toCaseFolded();
#endif
    return key.endsWith(u'/') ? key : key + u'/';
}

// ExifTool's recursive walk passes over folders whose names begin with a dot, so a folder
// chosen below such a one is only read when it is named itself.
bool walk_enters(QStringView relative_path) {
    for (const QStringView part : relative_path.split(u'/', Qt::SkipEmptyParts)) {
        if (part.startsWith(u'.')) {
            return false;
        }
    }
    return true;
}

}  // namespace

QStringList distinct_walk_folders(const QStringList& paths) {
    QStringList keys;
    for (const QString& path : paths) {
        keys << walk_key(path);
    }
    QStringList kept;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const QString& key = keys[i];
        const auto covered_by = [&](qsizetype j) {
            if (j == i || keys[j].isEmpty()) {
                return false;
            }
            // The same folder counts once, at its first mention; a folder inside another
            // is read by the walk of the outer one, unless the walk never enters it.
            return keys[j] == key ? j < i
                                  : key.startsWith(keys[j]) && walk_enters(key.mid(keys[j].size()));
        };
        bool covered = false;
        for (qsizetype j = 0; !key.isEmpty() && !covered && j < paths.size(); ++j) {
            covered = covered_by(j);
        }
        if (!covered) {
            kept << paths[i];
        }
    }
    return kept;
}

ExifToolCommand build_exiftool_command(const QString& exiftool_path, const QStringList& dir_paths,
                                       const ExtractionPreferences& prefs) {
    ExifToolCommand command;
    QStringList& args = command.arguments;
    args << exiftool_path;
    args << QStringLiteral("-charset") << QStringLiteral("filename=utf8")
         << QStringLiteral("-charset") << QStringLiteral("exif=utf8") << QStringLiteral("-charset")
         << QStringLiteral("iptc=utf8");
    // No "-x -f": ExifTool would take "-f" as a tag to exclude, and excluding any tag makes
    // it drop every tag whose name another group also has (GPS:GPSLatitude beside
    // Composite:GPSLatitude). Missing tags are empty cells in CSV output without it.
    args << QStringLiteral("-r") << QStringLiteral("-csv") << QStringLiteral("-progress");
    for (const char* extension : EXIFTOOL_EXCLUDED_EXTENSIONS) {
        args << QStringLiteral("--ext") << latin1(extension);
    }
    if (prefs.show_duplicate_tags) {
        args << QStringLiteral("-a");
    }
    if (prefs.show_unknown_tags) {
        args << QStringLiteral("-u");
    }
    if (prefs.show_numeric_values) {
        args << QStringLiteral("-n");
    }
    if (prefs.show_group_names) {
        args << QStringLiteral("-G1");
    }
    if (prefs.gps_decimal_format) {
        args << QStringLiteral("-c") << QStringLiteral("%+.6f");
    }
    command.date_pattern = date_pattern_for(prefs.date_format);
    if (command.date_pattern) {
        args << QStringLiteral("-d") << *command.date_pattern;
    }
    args << QStringLiteral("-all:all") << QStringLiteral("-gps:all#");
    args << distinct_walk_folders(dir_paths);
    return command;
}

MetadataTable read_exiftool_csv(const QString& stdout_text, bool typed) {
    const auto read = [typed](QStringView text) {
        return typed ? read_csv_table(text) : read_csv_text_table(text);
    };
    // normalized() hands back the same shared text when it is already in NFC, which is the
    // common case and costs nothing more.
    const QString normalized = stdout_text.normalized(QString::NormalizationForm_C);
    if (normalized.isSharedWith(stdout_text) || normalized == stdout_text) {
        return read(stdout_text);
    }
    MetadataTable table = read(stdout_text);
    const qsizetype source = table.column_index(latin1(SOURCE_FILE_COLUMN));
    for (qsizetype c = 0; c < table.column_count(); ++c) {
        if (c == source) {
            continue;
        }
        std::optional<MetadataColumn> nfc =
            rewritten_text_column(table.column(c), [](QStringView text) -> std::optional<QString> {
                QString normalized = text.toString().normalized(QString::NormalizationForm_C);
                return normalized == text ? std::nullopt : std::optional(std::move(normalized));
            });
        if (nfc) {
            table.replace_column(c, std::move(*nfc));
        }
    }
    return table;
}

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F (Latin-1 has controls there); the five
// bytes it leaves undefined keep their own code.
constexpr char16_t CP1252_HIGH[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

char16_t cp1252(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? CP1252_HIGH[byte - 0x80] : char16_t(byte);
}

// The length of the well-formed UTF-8 sequence at `at`, or 0 when there is none.
qsizetype utf8_sequence(QByteArrayView bytes, qsizetype at) {
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    qsizetype length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    if (at + length > bytes.size()) {
        return 0;
    }
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80) {
            return 0;
        }
        code = (code << 6) | (byte(at + i) & 0x3F);
    }
    const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

}  // namespace

QString exiftool_text(QByteArrayView bytes) {
    if (bytes.isValidUtf8()) {
        return QString::fromUtf8(bytes);
    }
    QString text;
    text.reserve(bytes.size());
    qsizetype start = 0;  // the first byte of the UTF-8 run not yet added
    qsizetype at = 0;
    while (at < bytes.size()) {
        const qsizetype length = utf8_sequence(bytes, at);
        if (length > 0) {
            at += length;
            continue;
        }
        text += QString::fromUtf8(bytes.sliced(start, at - start));
        text += QChar(cp1252(static_cast<unsigned char>(bytes[at])));
        start = ++at;
    }
    text += QString::fromUtf8(bytes.sliced(start));
    return text;
}

MetadataTable empty_source_file_table() {
    return MetadataTable(QStringList{latin1(SOURCE_FILE_COLUMN)});
}

ExifToolParseResult parse_exiftool_csv_result(const QString& stdout_text, QStringView stderr_text,
                                              int returncode,
                                              const std::optional<QString>& date_format_str) {
    ExifToolParseResult result;
    result.returncode = returncode;
    result.permission = is_permission_failure(returncode, stderr_text);
    result.error_files = parse_exiftool_error_paths(stderr_text);
    result.data = empty_source_file_table();
    if (result.permission || !has_visible_character(stdout_text)) {
        return result;
    }
    MetadataTable table = read_exiftool_csv(stdout_text, true);
    if (table.column_count() > 0) {
        result.data = format_datetime_columns(table, date_format_str);
    }
    return result;
}

bool column_is_datetime_tag(QStringView column_name) {
    const qsizetype colon = column_name.lastIndexOf(u':');
    const QStringView base = colon < 0 ? column_name : column_name.mid(colon + 1);
    return std::any_of(DATETIME_TAG_BASES.begin(), DATETIME_TAG_BASES.end(),
                       [base](const char* name) { return base == QLatin1String(name); });
}

MetadataTable format_datetime_columns(const MetadataTable& data,
                                      const std::optional<QString>& date_format_str) {
    if (!date_format_str || date_format_str->isEmpty() || data.row_count() == 0 ||
        data.column_count() == 0) {
        return data;
    }
    MetadataTable formatted = data;
    for (qsizetype c = 0; c < data.column_count(); ++c) {
        if (!column_is_datetime_tag(data.column_name(c))) {
            continue;
        }
        if (auto column = reformatted_date_column(data.column(c), *date_format_str)) {
            formatted.replace_column(c, std::move(*column));
        }
    }
    return formatted;
}

QStringList parse_exiftool_error_paths(QStringView stderr_text) {
    static const QLatin1String error_prefix("Error:");
    static const QLatin1String separator(" - ");
    // ExifTool reports a folder it cannot open without the "Error:" prefix and still exits
    // with 0; those files would otherwise be missing from the list without a trace.
    static const QLatin1String unreadable_folder_prefix("Error opening directory ");
    QStringList paths;
    for (QStringView line : split_lines(stderr_text)) {
        line = line.trimmed();
        QStringView path;
        if (line.startsWith(error_prefix)) {
            const qsizetype at = line.indexOf(separator);
            if (at < 0) {
                continue;
            }
            path = line.mid(at + separator.size()).trimmed();
        } else if (line.startsWith(unreadable_folder_prefix)) {
            path = line.mid(unreadable_folder_prefix.size()).trimmed();
        } else {
            continue;
        }
        if (!path.isEmpty()) {
            paths << path.toString().normalized(QString::NormalizationForm_C);
        }
    }
    return paths;
}

bool is_permission_failure(int returncode, QStringView stderr_text) {
    return returncode == 13 || returncode == 126 || mentions_permission(stderr_text);
}

bool mentions_permission(QStringView text) {
    return text.contains(QLatin1String("Permission denied")) ||
           text.contains(QLatin1String("Operation not permitted"));
}

std::optional<int> parse_exiftool_progress(QStringView line) {
    // The first "[digits/digits]" anywhere in the line.
    for (qsizetype open = line.indexOf(u'['); open >= 0; open = line.indexOf(u'[', open + 1)) {
        qsizetype i = open + 1;
        const auto read_number = [&](long double& number) {
            const qsizetype start = i;
            number = 0;
            while (i < line.size() && line[i] >= u'0' && line[i] <= u'9') {
                number = number * 10 + (line[i].unicode() - u'0');
                ++i;
            }
            return i > start;
        };
        long double current = 0;
        long double total = 0;
        if (!read_number(current) || i >= line.size() || line[i] != u'/') {
            continue;
        }
        ++i;
        if (!read_number(total) || i >= line.size() || line[i] != u']') {
            continue;
        }
        if (total == 0) {
            return std::nullopt;
        }
        const long double percent = std::floor(current * 100 / total);
        return static_cast<int>(std::min<long double>(percent, 100));
    }
    return std::nullopt;
}

QString format_progress_percent(double percent) {
    return QString::number(static_cast<qint64>(std::trunc(percent))) + u'%';
}

}  // namespace kestrune
