// A plan turned into ExifTool's input (JSON file, argument file, command) and ExifTool's answer,
// with the files read back, turned into what arrived, what failed, counts and the permission
// verdict; and the Excel lock-file test.
#include "apply/apply_run.h"

#include "base/platform_commands.h"
#include "extraction/exiftool_command.h"
#include "workbook/excel_workbook.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

// Every character that ends a line of text: LF, CR, VT, FF, the file, group and record
// separators, NEL and the Unicode line and paragraph separators.
bool is_line_break(QChar c) {
    // split_lines, the line-break test for the argument file and format_missing_value_line all
    // share this set, so a character added here changes how error output is split, which paths are
    // refused and what a failure line blanks out.
    switch (c.unicode()) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case 0x1c:
    case 0x1d:
    case 0x1e:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// The views point into the caller's text and must not outlive it. CR LF ends one line, not two,
// and a break at the very end adds no empty line, while empty lines in between stay: "a\r\n\nb\n"
// gives "a", "" and "b".
std::vector<QStringView> split_lines(QStringView text) {
    std::vector<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!is_line_break(text[i])) {
            continue;
        }
        lines.push_back(text.sliced(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            ++i;
        }
        start = i + 1;
    }
    if (start < text.size()) {
        lines.push_back(text.sliced(start));
    }
    return lines;
}

// A value as ExifTool's JSON import takes it literally: only a leading "base64:" means
// something to it, so such a text goes base64-encoded itself.
QJsonValue json_text(const QString& text) {
    static const QLatin1String base64_prefix("base64:");
    // ExifTool's JSON import also undoes escapes inside a string a second time ("C:\\u00e9"
    // would arrive as "C:é"), so a text with a backslash goes encoded as well.
    if (text.startsWith(base64_prefix) || text.contains(u'\\')) {
        // The encoding covers the UTF-8 bytes, and the result is plain ASCII, so fromLatin1 loses
        // nothing. `C:\a` goes out as "base64:QzpcYQ==".
        return QString(base64_prefix + QString::fromLatin1(text.toUtf8().toBase64()));
    }
    return text;
}

// Any earlier file at the path is overwritten. The file is opened without the text flag, so the
// bytes go out as given; with it, Windows would turn the "\r\n" of write_arg_file into "\r\r\n".
void write_text_file(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw ApplyFileError(
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = text.toUtf8();
    // QFile buffers, so a full byte count does not prove that the data reached the file; the flush
    // brings out errors such as a full disk while they can still be thrown. The check after close
    // catches a failure of the close itself.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw ApplyFileError(
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        throw ApplyFileError(
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
}

bool holds_line_break(const QString& text) {
    return std::any_of(text.begin(), text.end(), is_line_break);
}

// The planned file an ExifTool line ("Error: … - PATH") names; -1 when it names none. A path
// may itself hold " - ", so every split is tried, the longest path first.
qsizetype file_named_by(QStringView line, const QHash<QString, qsizetype>& by_text,
                        const QHash<QString, qsizetype>& by_key) {
    static const QLatin1String separator(" - ");
    // For "Error: x - /a - b.jpg" the first split tries "/a - b.jpg" and only then "b.jpg". The
    // other order could hand the line to a different planned file whose name is just the tail. At
    // each split the exact text is tried before the normalized key.
    for (qsizetype at = line.indexOf(separator); at >= 0; at = line.indexOf(separator, at + 1)) {
        const QString path = line.sliced(at + separator.size()).trimmed().toString();
        if (const auto found = by_text.constFind(path); found != by_text.constEnd()) {
            return *found;
        }
        if (const auto found = by_key.constFind(normalize_source_file(path));
            found != by_key.constEnd()) {
            return *found;
        }
    }
    return -1;
}

}  // namespace

// The message is kept as UTF-8, which message() decodes again, so paths with non-ASCII letters
// survive the trip through what().
ApplyFileError::ApplyFileError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString apply_file_path(const QString& path) {
    if (QDir::isAbsolutePath(path)) {
        return path;
    }
    // A relative path is resolved against the current directory at the moment of the call. The
    // JSON file, the argument file and the stamps each resolve on their own, so the directory must
    // stay the same throughout a run.
    return QDir::current().absoluteFilePath(path);
}

QStringList apply_file_paths(const ApplyPlan& plan) {
    QStringList paths;
    paths.reserve(plan.file_count());
    for (const FilePlan& file : plan.files) {
        paths << apply_file_path(file.source_file);
    }
    return paths;
}

void write_apply_json(const ApplyPlan& plan, const QString& path) {
    QJsonArray files;
    for (const FilePlan& file : plan.files) {
        QJsonObject values;
        // IPTC is written as UTF-8 (-charset iptc=utf8); the marker says so to every reader.
        // Given raw ("#"), so that it holds with and without -n.
        if (file.mark_iptc_utf8) {
            values.insert(QStringLiteral("IPTC:CodedCharacterSet#"), QStringLiteral("\x1b%G"));
        }
        // ExifTool finds the object for a file by this name, so it has to be spelled as in the
        // argument file; both get it from apply_file_path.
        values.insert(QLatin1String(SOURCE_FILE_COLUMN), apply_file_path(file.source_file));
        for (const TagChange& change : file.changes) {
            if (change.list) {
                // When written_items gives nothing, the tag still goes out, as an empty array.
                QJsonArray items;
                for (const QString& item : written_items(change)) {
                    items.append(json_text(item));
                }
                values.insert(change.tag, items);
            } else {
                values.insert(change.tag, json_text(change.written));
            }
            // An object holds each key once and the last insert wins, so a pair here replaces an
            // earlier change of the same tag.
            for (const auto& [tag, value] : change.also_written) {
                values.insert(tag, json_text(value));
            }
        }
        files.append(values);
    }
    write_text_file(path, QString::fromUtf8(QJsonDocument(files).toJson(QJsonDocument::Indented)));
}

void write_arg_file(const QStringList& paths, const QString& path) {
#ifdef Q_OS_WIN
    static const QLatin1String line_end("\r\n");
#else
    static const QLatin1String line_end("\n");
#endif
    // The whole text is collected before the file is opened, so a refused path throws without
    // touching a file that is already there.
    QString text;
    for (const QString& file_path : paths) {
        // The test is wider than the line end in use: a path with U+2028 is refused too.
        if (holds_line_break(file_path)) {
            throw ApplyFileError(QStringLiteral("Could not write %1: a path holds a line break: %2")
                                     .arg(path, file_path));
        }
        text += apply_file_path(file_path);
        text += line_end;
    }
    write_text_file(path, text);
}

QStringList build_apply_command(const QString& exiftool_path, const QString& json_path,
                                const QString& arg_file, const QStringList& extra_flags) {
    // One list element per argument, the program first, so paths with spaces need no quotes. The
    // iptc=utf8 charset goes with the marker that write_apply_json sets for files with
    // mark_iptc_utf8; change them together.
    QStringList args{exiftool_path,
                     QStringLiteral("-charset"),
                     QStringLiteral("filename=utf8"),
                     QStringLiteral("-charset"),
                     QStringLiteral("exif=utf8"),
                     QStringLiteral("-charset"),
                     QStringLiteral("iptc=utf8"),
                     QStringLiteral("-progress")};
    args << extra_flags;
    args << QStringLiteral("-json=") + json_path;
    args << QStringLiteral("-@") << arg_file;
    return args;
}

QStringList apply_extra_flags(const ExtractionPreferences& prefs) {
    QStringList flags;
    if (prefs.show_numeric_values) {
        flags << QStringLiteral("-n");
    }
    if (prefs.gps_decimal_format) {
        // A sign and six decimals: 12.5 degrees reads "+12.500000".
        flags << QStringLiteral("-c") << QStringLiteral("%+.6f");
    }
    if (const std::optional<QString> pattern = date_pattern_for(prefs.date_format)) {
        flags << QStringLiteral("-d") << *pattern;
    }
    return flags;
}

QStringList build_apply_verify_command(const QString& exiftool_path, const QString& arg_file,
                                       const ExtractionPreferences& prefs) {
    // A copy, so the caller's preferences keep their date format. The other formats come from
    // apply_extra_flags as in the write, so a flag added there reaches both commands and the
    // values stay comparable.
    ExtractionPreferences formats = prefs;
    formats.date_format.clear();
    // "-json" without "=" prints JSON, where "-json=" in the write imports it. "-a" keeps tags
    // that occur more than once in a file.
    return QStringList{exiftool_path,
                       QStringLiteral("-charset"),
                       QStringLiteral("filename=utf8"),
                       QStringLiteral("-charset"),
                       QStringLiteral("exif=utf8"),
                       QStringLiteral("-charset"),
                       QStringLiteral("iptc=utf8"),
                       QStringLiteral("-json"),
                       QStringLiteral("-G0:1"),
                       QStringLiteral("-a")} +
           apply_extra_flags(formats) + QStringList{QStringLiteral("-@"), arg_file};
}

// Only the start of a line counts, so "Warning: ..." is dropped even if it mentions an error
// further on. The lines are copied, so the result does not depend on the caller's text.
QStringList parse_apply_stderr(QStringView stderr_text) {
    QStringList failures;
    for (const QStringView line : split_lines(stderr_text)) {
        const QStringView trimmed = line.trimmed();
        if (trimmed.startsWith(QLatin1String("error:"), Qt::CaseInsensitive)) {
            failures << trimmed.toString();
        }
    }
    return failures;
}

// The exit code is tested first and wins even when there are error lines for files. With another
// code, "Error: Permission denied - /a.jpg" gives false, because that line already speaks for one
// file.
bool is_global_apply_permission_failure(int returncode, QStringView stderr_text) {
    if (returncode == 13 || returncode == 126) {
        return true;
    }
    if (!parse_apply_stderr(stderr_text).isEmpty()) {
        return false;  // refusals of single files are reported per file
    }
    return mentions_permission(stderr_text);
}

QString excel_lock_sidecar(const QString& path) {
    return excel_lock_sidecar(host_platform(), path);
}

bool workbook_looks_open_in_excel(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo lock(excel_lock_sidecar(path));
    // exists() follows a link and is false when its target is gone, so a dangling link needs the
    // second test.
    return lock.exists() || lock.isSymLink();
}

// Granted says only that the run as a whole was not refused; single files may still have failed,
// which summarize_apply_run shows.
ApplyPermission apply_permission_verdict(int returncode, QStringView stderr_text) {
    return is_global_apply_permission_failure(returncode, stderr_text) ? ApplyPermission::denied
                                                                       : ApplyPermission::granted;
}

QString format_missing_value_line(const QString& source_file, const TagChange& change) {
    static constexpr qsizetype shown_length = 80;
    QString value = change.written;
    // Each break becomes one space, so the failure stays on one line and the length is unchanged.
    // The cut then keeps 79 characters plus "…": a value of 80 stays whole, one of 81 ends up at
    // 80.
    std::replace_if(value.begin(), value.end(), is_line_break, u' ');
    if (value.size() > shown_length) {
        value = value.left(shown_length - 1) + QChar(0x2026);
    }
    // One arg() call fills all three places at once; with chained calls a "%3" inside the value
    // would be replaced as well.
    return QStringLiteral("Error: %1 did not take the value \"%2\" - %3")
        .arg(change.tag, value, source_file);
}

// A missing file gives -1 for both fields, so a file missing before and after counts as unchanged,
// and one that disappears counts as changed.
FileStamp file_stamp(const QString& path) {
    const QFileInfo info(apply_file_path(path));
    if (!info.exists()) {
        return {};
    }
    return FileStamp{info.size(), info.lastModified().toMSecsSinceEpoch()};
}

std::vector<FileStamp> file_stamps(const ApplyPlan& plan) {
    std::vector<FileStamp> stamps;
    stamps.reserve(plan.files.size());
    for (const FilePlan& file : plan.files) {
        stamps.push_back(file_stamp(file.source_file));
    }
    return stamps;
}

ApplyOutcome summarize_apply_run(const ApplyPlan& plan, QStringView stderr_text,
                                 const std::optional<ReadBack>& read_back,
                                 const std::vector<FileStamp>& before,
                                 const std::vector<FileStamp>& after) {
    // Stamps are matched to files by index alone. Unless both lists fit the plan they are ignored,
    // which also keeps the indexing below within range.
    const bool stamped = before.size() == plan.files.size() && after.size() == before.size();
    QHash<QString, qsizetype> by_text;
    QHash<QString, qsizetype> by_key;
    for (qsizetype i = 0; i < plan.file_count(); ++i) {
        const QString& path = plan.files[size_t(i)].source_file;
        // Error lines may spell a path as planned, as absolute or in a form that only the
        // normalized key matches. If two planned files share a key, the later one gets the line.
        by_text.insert(path, i);
        by_text.insert(apply_file_path(path), i);
        by_key.insert(normalize_source_file(path), i);
    }

    ApplyOutcome outcome;
    outcome.verified = read_back.has_value();
    outcome.skipped = static_cast<qsizetype>(plan.skipped.size());
    outcome.files.resize(plan.files.size());
    qsizetype unnamed_failures = 0;
    // The error lines must be handed out before the loop over the files, which reads file.errors
    // to decide what arrived and what failed.
    const QStringList errors = parse_apply_stderr(stderr_text);
    for (const QString& line : errors) {
        const qsizetype file = file_named_by(line, by_text, by_key);
        if (file < 0) {
            ++unnamed_failures;
        } else {
            outcome.files[size_t(file)].errors << line;
        }
    }
    outcome.failures = errors;

    // Copied whole and then emptied of files, so the plan's other data stays with the changes that
    // arrived.
    outcome.written_plan = plan;
    outcome.written_plan.files.clear();
    for (qsizetype i = 0; i < plan.file_count(); ++i) {
        const FilePlan& planned = plan.files[size_t(i)];
        FileOutcome& file = outcome.files[size_t(i)];
        file.source_file = planned.source_file;
        const QJsonObject tags =
            read_back ? read_back->tags_of(planned.source_file) : QJsonObject();
        for (const TagChange& change : planned.changes) {
            // With a read-back only the values found decide, so a change can arrive in a file that
            // also has an error line. Without one, a single error line marks all changes of that
            // file as not arrived.
            const bool arrived = read_back ? change_arrived(change, tags) : file.errors.isEmpty();
            (arrived ? file.arrived : file.not_arrived).push_back(change);
        }
        // A file ExifTool already reported failed needs no line per value on top.
        if (file.errors.isEmpty()) {
            for (const TagChange& change : file.not_arrived) {
                outcome.failures << format_missing_value_line(planned.source_file, change);
            }
        }
        // Exactly one of complete, partly and failed holds. Two changes, one arrived, new stamp:
        // partly. Nothing arrived, same stamp: failed. Everything arrived but an error line names
        // the file: partly. Everything arrived without an error is complete even if the stamp is
        // the same.
        file.changed = stamped ? before[size_t(i)] != after[size_t(i)] : !file.arrived.empty();
        const bool complete = file.errors.isEmpty() && file.not_arrived.empty();
        file.partly = !complete && (file.changed || !file.arrived.empty());
        file.failed = !complete && !file.partly;
        outcome.failed += file.failed ? 1 : 0;
        outcome.partly_written += file.partly ? 1 : 0;
        outcome.written += complete ? 1 : 0;
        if (!file.arrived.empty()) {
            outcome.written_plan.files.push_back(FilePlan{planned.source_file, file.arrived});
        }
    }
    // These have no entry in outcome.files, so the counts can exceed the plan: three files written
    // and one unnamed error line give written 3, failed 1.
    outcome.failed += unnamed_failures;
    return outcome;
}

}  // namespace kestrune
