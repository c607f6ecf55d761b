// One extraction split over several ExifTool processes, and their outputs put back together
// into exactly what a single run over the same folders prints.
#include "extraction/extraction_parts.h"

#include "extraction/exiftool_command.h"
#include "table/csv_reader.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <tuple>

namespace kestrune {

namespace {

// The last option of every extraction command; the folders (or "-@ FILE") follow it.
const QString LAST_EXTRACTION_OPTION = QStringLiteral("-gps:all#");
const QString PROGRESS_PREFIX = QStringLiteral("======== ");
const QString LEFT_OUT_SUMMARY = QStringLiteral(" files failed condition");

// The paths a command reads: its folders, or the lines of its "-@" file as ExifTool takes them.
QStringList command_inputs(const QStringList& command) {
    const qsizetype last_option = command.lastIndexOf(LAST_EXTRACTION_OPTION);
    QStringList inputs = command.mid(last_option + 1);
    if (inputs.size() == 2 && inputs.first() == QLatin1String("-@")) {
        QFile list(inputs.last());
        inputs.clear();
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& raw : list.readAll().split('\n')) {
                const QString line = QString::fromUtf8(raw).trimmed();
                if (!line.isEmpty() && !line.startsWith(u'#') && !line.startsWith(u'-')) {
                    inputs << line;
                }
            }
        }
    }
    return inputs;
}

// Files below the inputs, counted no further than `enough`.
qint64 count_files(const QStringList& inputs, qint64 enough) {
    qint64 count = 0;
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (!info.isDir()) {
            ++count;
        } else {
            QDirIterator files(input, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (count < enough && files.hasNext()) {
                files.next();
                ++count;
            }
        }
        if (count >= enough) {
            break;
        }
    }
    return count;
}

// "======== PATH [n/N]": the file ExifTool starts to read and its place in the whole run.
struct ProgressLine {
    QString path;
    qint64 position = 0;
};

std::optional<ProgressLine> read_progress_line(const QString& line) {
    const std::optional<FileProgress> progress = file_progress(line);
    if (!progress) {
        return std::nullopt;
    }
    const qsizetype open = line.lastIndexOf(QLatin1String(" ["));
    // The path as ExifTool wrote it, so that it finds the file's row byte for byte.
    return ProgressLine{line.mid(PROGRESS_PREFIX.size(), open - PROGRESS_PREFIX.size()),
                        progress->position};
}

// "   12 files failed condition": how many files the part left to the others.
std::optional<qint64> left_out_count(const QString& line) {
    if (!line.endsWith(LEFT_OUT_SUMMARY)) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 count =
        QStringView(line).chopped(LEFT_OUT_SUMMARY.size()).trimmed().toLongLong(&ok);
    return ok ? std::optional(count) : std::nullopt;
}

bool has_visible_character(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); });
}

// ExifTool keys its columns by the lower-case name and sorts those keys byte by byte.
QByteArray column_key(const QString& name) {
    return name.toLower().toUtf8();
}

// Where a merged row or line comes from, and where it goes.
struct Placed {
    qint64 order = 0;
    int rank = 0;  // at the same place: the file's own line, then its other lines, then shared
    int part = 0;
    qsizetype index = 0;
    bool operator<(const Placed& other) const {
        return std::tie(order, rank, part, index) <
               std::tie(other.order, other.rank, other.part, other.index);
    }
};

// The exit code one run would have given.
int merged_returncode(const std::vector<ExtractionPart>& parts) {
    for (const ExtractionPart& part : parts) {
        if (part.returncode != 0 && part.returncode != 2) {
            return part.returncode;
        }
    }
    return 0;
}

// The error stream in the single run's order. A line that every part printed (a folder it
// could not open, a path that does not exist, a count of folders) is the single run's line,
// printed once; it goes after the last file any part read before it.
QString merged_stderr(const std::vector<ExtractionPart>& parts) {
    std::vector<Placed> placed;
    // Per part, the occurrences of each text that are not progress lines.
    std::vector<QHash<QString, std::vector<qsizetype>>> occurrences(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        for (size_t i = 0; i < parts[p].lines.size(); ++i) {
            if (!parts[p].progress_line[i]) {
                occurrences[p][parts[p].lines[i]].push_back(static_cast<qsizetype>(i));
            }
        }
    }
    std::vector<std::vector<bool>> shared(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        shared[p].assign(parts[p].lines.size(), false);
    }
    for (auto it = occurrences[0].cbegin(); it != occurrences[0].cend(); ++it) {
        for (size_t n = 0; n < it.value().size(); ++n) {
            bool everywhere = true;
            qint64 order = 0;
            for (size_t p = 0; p < parts.size() && everywhere; ++p) {
                const auto found = occurrences[p].constFind(it.key());
                everywhere = found != occurrences[p].cend() && found.value().size() > n;
                if (everywhere) {
                    const auto i = static_cast<size_t>(found.value()[n]);
                    order = std::max(order, parts[p].line_order[i]);
                    shared[p][i] = true;
                }
            }
            if (everywhere) {
                placed.push_back({order, 2, 0, it.value()[n]});
            }
        }
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        const ExtractionPart& part = parts[p];
        for (size_t i = 0; i < part.lines.size(); ++i) {
            // Only a part that leaves files to others says so; one run never does.
            if (shared[p][i] || (!part.progress_line[i] && left_out_count(part.lines[i]))) {
                continue;
            }
            placed.push_back({part.line_order[i], part.progress_line[i] ? 0 : 1,
                              static_cast<int>(p), static_cast<qsizetype>(i)});
        }
    }
    std::sort(placed.begin(), placed.end());
    QString text;
    for (const Placed& line : placed) {
        text += parts[static_cast<size_t>(line.part)].lines[static_cast<size_t>(line.index)];
        text += u'\n';
    }
    return text;
}

// The single run's columns, as keys and names. ExifTool keeps the first file's own order
// until a later file brings a tag the first lacks; from then on it sorts the keys.
std::vector<std::pair<QByteArray, QString>> merged_columns(const std::vector<ExtractionPart>& parts,
                                                           const std::vector<Placed>& rows) {
    // Each part's last row in the whole order decides whose spelling of a name is kept, as
    // ExifTool keeps the spelling of the last file that has the tag.
    std::vector<size_t> by_last_row(parts.size());
    std::vector<qint64> last_row(parts.size(), -1);
    for (qsizetype r = 0; r < static_cast<qsizetype>(rows.size()); ++r) {
        last_row[static_cast<size_t>(rows[static_cast<size_t>(r)].part)] = r;
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        by_last_row[p] = p;
    }
    std::sort(by_last_row.begin(), by_last_row.end(),
              [&](size_t a, size_t b) { return last_row[a] < last_row[b]; });

    const ExtractionPart& first = parts[static_cast<size_t>(rows.front().part)];
    std::vector<std::pair<QByteArray, QString>> columns;
    QHash<QByteArray, size_t> position;
    for (qsizetype c = 1; c < first.rows.column_count(); ++c) {
        const QString& name = first.rows.column_name(c);
        position.insert(column_key(name), columns.size());
        columns.emplace_back(column_key(name), name);
    }
    bool sorted = false;
    for (const size_t p : by_last_row) {
        const MetadataTable& table = parts[p].rows;
        for (qsizetype c = 1; c < table.column_count(); ++c) {
            const QString& name = table.column_name(c);
            const QByteArray key = column_key(name);
            const auto found = position.constFind(key);
            if (found == position.cend()) {
                position.insert(key, columns.size());
                columns.emplace_back(key, name);
                sorted = true;
            } else {
                columns[found.value()].second = name;
            }
        }
    }
    if (sorted) {
        std::sort(columns.begin(), columns.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }
    return columns;
}

// The type one run gives a column whose values are spread over the parts: the type every part
// with a value agrees on, text when they differ; whole numbers only when no row lacks a value.
ColumnType merged_type(const std::vector<ExtractionPart>& parts,
                       const std::vector<qsizetype>& source_columns) {
    std::optional<ColumnType> agreed;
    bool numbers = true;
    bool whole = true;
    for (size_t p = 0; p < parts.size(); ++p) {
        const qsizetype c = source_columns[p];
        if (c < 0) {
            whole = whole && parts[p].rows.row_count() == 0;
            continue;
        }
        const MetadataColumn& texts = parts[p].rows.column(c);
        const qsizetype missing = texts.missing_count();
        whole = whole && missing == 0;
        if (missing == texts.size()) {
            continue;  // no value, no say
        }
        const std::optional<MetadataColumn>& typed = parts[p].typed[static_cast<size_t>(c)];
        const ColumnType type = typed ? typed->type() : ColumnType::text;
        if (type == ColumnType::text) {
            return ColumnType::text;
        }
        numbers = numbers && type != ColumnType::boolean;
        whole = whole && type == ColumnType::whole_number;
        if (agreed && (*agreed == ColumnType::boolean) != (type == ColumnType::boolean)) {
            return ColumnType::text;
        }
        agreed = type;
    }
    if (!agreed) {
        return ColumnType::text;
    }
    if (!numbers) {
        return ColumnType::boolean;
    }
    return whole ? ColumnType::whole_number : ColumnType::fraction;
}

MetadataTable merged_rows(const std::vector<ExtractionPart>& parts) {
    std::vector<Placed> rows;
    for (size_t p = 0; p < parts.size(); ++p) {
        for (qsizetype r = 0; r < parts[p].rows.row_count(); ++r) {
            rows.push_back({parts[p].row_order[static_cast<size_t>(r)], 0, static_cast<int>(p), r});
        }
    }
    if (rows.empty()) {
        return empty_source_file_table();
    }
    std::sort(rows.begin(), rows.end());

    std::vector<std::pair<QByteArray, QString>> columns = merged_columns(parts, rows);
    columns.insert(columns.begin(), {QByteArray(), QString::fromLatin1(SOURCE_FILE_COLUMN)});
    std::vector<std::pair<size_t, qsizetype>> row_sources;
    row_sources.reserve(rows.size());
    for (const Placed& row : rows) {
        row_sources.emplace_back(static_cast<size_t>(row.part), row.index);
    }
    // Each part's columns by key, so each merged column finds its sources at once.
    std::vector<QHash<QByteArray, qsizetype>> part_columns(parts.size());
    for (size_t p = 0; p < parts.size(); ++p) {
        const MetadataTable& part = parts[p].rows;
        for (qsizetype c = 1; c < part.column_count(); ++c) {
            part_columns[p].insert(column_key(part.column_name(c)), c);
        }
    }
    MetadataTable table;
    std::vector<qsizetype> source_columns(parts.size());
    std::vector<const MetadataColumn*> sources(parts.size());
    for (size_t c = 0; c < columns.size(); ++c) {
        for (size_t p = 0; p < parts.size(); ++p) {
            source_columns[p] = c == 0 ? (parts[p].rows.column_count() > 0 ? 0 : -1)
                                       : part_columns[p].value(columns[c].first, -1);
        }
        const ColumnType type = merged_type(parts, source_columns);
        for (size_t p = 0; p < parts.size(); ++p) {
            const qsizetype index = source_columns[p];
            if (index < 0) {
                sources[p] = nullptr;
            } else if (const auto& typed = parts[p].typed[static_cast<size_t>(index)];
                       typed && type != ColumnType::text) {
                sources[p] = &*typed;
            } else {
                sources[p] = &parts[p].rows.column(index);
            }
        }
        table.add_column(columns[c].second, MetadataColumn::rows_of(type, sources, row_sources));
    }
    return table;
}

}  // namespace

std::optional<FileProgress> file_progress(QStringView line) {
    if (!line.startsWith(PROGRESS_PREFIX) || !line.endsWith(u']')) {
        return std::nullopt;
    }
    const qsizetype open = line.lastIndexOf(QLatin1String(" ["));
    const qsizetype slash = line.lastIndexOf(u'/');
    if (open < PROGRESS_PREFIX.size() || slash < open) {
        return std::nullopt;
    }
    bool position_ok = false;
    bool total_ok = false;
    const FileProgress progress{line.sliced(open + 2, slash - open - 2).toLongLong(&position_ok),
                                line.sliced(slash + 1).chopped(1).toLongLong(&total_ok)};
    if (!position_ok || !total_ok) {
        return std::nullopt;
    }
    return progress;
}

bool is_splittable_extraction(const QStringList& command) {
    return command.size() > 1 && command.contains(LAST_EXTRACTION_OPTION) &&
           command.contains(QStringLiteral("-csv")) &&
           command.contains(QStringLiteral("-progress")) &&
           std::none_of(command.begin(), command.end(),
                        [](const QString& argument) { return argument.startsWith("-if"); });
}

int automatic_process_count(const QStringList& command, int cores) {
    const int most = std::min(cores, MAX_EXTRACTION_PROCESSES);
    if (most <= 1 || !is_splittable_extraction(command)) {
        return 1;
    }
    const qint64 files = count_files(command_inputs(command), qint64(most) * MIN_FILES_PER_PROCESS);
    return static_cast<int>(std::clamp<qint64>(files / MIN_FILES_PER_PROCESS, 1, most));
}

QStringList part_command(const QStringList& command, int part, int parts) {
    QStringList split = command;
    // Level 5: the condition needs only the path, so ExifTool decides before it opens the file.
    split.insert(1, QStringLiteral("-if5"));
    split.insert(2, QStringLiteral("unpack('%32C*', $FilePath) % %1 == %2").arg(parts).arg(part));
    return split;
}

ExtractionPart read_extraction_part(const QString& stdout_text, const QString& stderr_text,
                                    int returncode, const std::optional<QString>& date_format_str) {
    ExtractionPart part;
    part.returncode = returncode;
    std::vector<ProgressLine> files;
    qint64 order = 0;
    for (QStringView line : QStringView(stderr_text).split(u'\n')) {
        if (line.endsWith(u'\r')) {
            line.chop(1);
        }
        if (line.isEmpty()) {
            continue;
        }
        QString text = line.toString();
        const std::optional<ProgressLine> progress = read_progress_line(text);
        if (progress) {
            order = progress->position;
            files.push_back(*progress);
            ++part.files_selected;
        } else if (const auto left_out = left_out_count(text)) {
            part.files_left_out += *left_out;
        }
        part.progress_line.push_back(progress.has_value());
        part.line_order.push_back(order);
        part.lines.push_back(std::move(text));
    }

    if (has_visible_character(stdout_text)) {
        // A value that is a date is never a number or a boolean, and a number never reads as
        // a date: re-formatting the texts before their type is known changes nothing else.
        part.rows = format_datetime_columns(read_exiftool_csv(stdout_text, false), date_format_str);
    }
    for (qsizetype c = 0; c < part.rows.column_count(); ++c) {
        MetadataColumn typed = with_inferred_type(part.rows.column(c));
        part.typed.push_back(typed.type() == ColumnType::text ? std::nullopt
                                                              : std::optional(std::move(typed)));
    }
    // ExifTool prints a file's progress line when it starts on the file and its row when the
    // run ends, both in the order it read the files; a row whose line is missing stays right
    // after the row before it.
    size_t next_file = 0;
    order = 0;
    for (qsizetype r = 0; r < part.rows.row_count(); ++r) {
        const QStringView path =
            part.rows.column(0).is_missing(r) ? QStringView() : part.rows.column(0).text_view(r);
        for (size_t f = next_file; f < files.size(); ++f) {
            if (files[f].path == path) {
                order = files[f].position;
                next_file = f + 1;
                break;
            }
        }
        part.row_order.push_back(order);
    }
    return part;
}

bool parts_are_complete(const std::vector<ExtractionPart>& parts) {
    qint64 selected = 0;
    qint64 left_out = 0;
    for (const ExtractionPart& part : parts) {
        selected += part.files_selected;
        left_out += part.files_left_out;
    }
    return left_out == qint64(parts.size() - 1) * selected;
}

MergedExtraction merge_extraction_parts(const std::vector<ExtractionPart>& parts) {
    MergedExtraction merged;
    ExifToolParseResult& result = merged.result;
    merged.stderr_text = merged_stderr(parts);
    result.returncode = merged_returncode(parts);
    result.permission = is_permission_failure(result.returncode, merged.stderr_text);
    result.error_files = parse_exiftool_error_paths(merged.stderr_text);
    result.data = result.permission ? empty_source_file_table() : merged_rows(parts);
    return merged;
}

}  // namespace kestrune
