// A plan turned into ExifTool's input (CSV file, argument file, command) and ExifTool's answer
// turned into failures, counts and the Excel lock-file test.
#include "apply/apply_run.h"

#include "base/platform_commands.h"
#include "workbook/excel_workbook.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

// Every character that ends a line of text: LF, CR, VT, FF, the file, group and record
// separators, NEL and the Unicode line and paragraph separators.
bool is_line_break(QChar c) {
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

void append_csv_field(QString& out, const QString& field) {
    const bool quote = std::any_of(field.begin(), field.end(), [](QChar c) {
        return c == u',' || c == u'"' || c == u'\r' || c == u'\n';
    });
    if (!quote) {
        out += field;
        return;
    }
    out += u'"';
    for (const QChar c : field) {
        if (c == u'"') {
            out += u'"';
        }
        out += c;
    }
    out += u'"';
}

void write_text_file(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw ApplyFileError(
            QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
    }
    const QByteArray bytes = text.toUtf8();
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

ApplyFileError::ApplyFileError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

QString apply_file_path(const QString& path) {
    if (QDir::isAbsolutePath(path)) {
        return path;
    }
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

void write_apply_csv(const ApplyPlan& plan, const QString& path) {
    static const QLatin1String record_end("\r\n");
    const QStringList tags = plan.distinct_change_tags();
    QHash<QString, qsizetype> position;
    for (qsizetype i = 0; i < tags.size(); ++i) {
        position.insert(tags[i], i);
    }
    QString text;
    append_csv_field(text, QString::fromLatin1(SOURCE_FILE_COLUMN));
    for (const QString& tag : tags) {
        text += u',';
        append_csv_field(text, tag);
    }
    text += record_end;
    QStringList values(tags.size());
    for (const FilePlan& file : plan.files) {
        values.fill(QString());
        for (const TagChange& change : file.changes) {
            values[position.value(change.tag)] = change.written;
        }
        append_csv_field(text, apply_file_path(file.source_file));
        for (const QString& value : values) {
            text += u',';
            append_csv_field(text, value);
        }
        text += record_end;
    }
    write_text_file(path, text);
}

void write_arg_file(const QStringList& paths, const QString& path) {
#ifdef Q_OS_WIN
    static const QLatin1String line_end("\r\n");
#else
    static const QLatin1String line_end("\n");
#endif
    QString text;
    for (const QString& file_path : paths) {
        if (holds_line_break(file_path)) {
            throw ApplyFileError(QStringLiteral("Could not write %1: a path holds a line break: %2")
                                     .arg(path, file_path));
        }
        text += apply_file_path(file_path);
        text += line_end;
    }
    write_text_file(path, text);
}

QStringList build_apply_command(const QString& exiftool_path, const QString& csv_path,
                                const QString& arg_file, const QStringList& extra_flags) {
    QStringList args{exiftool_path,
                     QStringLiteral("-charset"),
                     QStringLiteral("filename=utf8"),
                     QStringLiteral("-charset"),
                     QStringLiteral("exif=utf8"),
                     QStringLiteral("-charset"),
                     QStringLiteral("iptc=utf8"),
                     QStringLiteral("-progress")};
    args << extra_flags;
    args << QStringLiteral("-sep") << QString::fromLatin1(APPLY_LIST_SEPARATOR);
    args << QStringLiteral("-csv=") + csv_path;
    args << QStringLiteral("-@") << arg_file;
    return args;
}

QStringList apply_extra_flags(const ExtractionPreferences& prefs) {
    QStringList flags;
    if (prefs.show_numeric_values) {
        flags << QStringLiteral("-n");
    }
    if (prefs.gps_decimal_format) {
        flags << QStringLiteral("-c") << QStringLiteral("%+.6f");
    }
    if (const std::optional<QString> pattern = date_pattern_for(prefs.date_format)) {
        flags << QStringLiteral("-d") << *pattern;
    }
    return flags;
}

ExifToolCommand build_apply_verify_command(const QString& exiftool_path, const QString& arg_file,
                                           const ExtractionPreferences& prefs) {
    return build_exiftool_command(exiftool_path, {QStringLiteral("-@"), arg_file}, prefs);
}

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

bool is_global_apply_permission_failure(int returncode, QStringView stderr_text) {
    if (returncode == 13 || returncode == 126) {
        return true;
    }
    if (!parse_apply_stderr(stderr_text).isEmpty()) {
        return false;  // refusals of single files are reported per file
    }
    return stderr_text.contains(QLatin1String("Permission denied")) ||
           stderr_text.contains(QLatin1String("Operation not permitted"));
}

QString excel_lock_sidecar(const QString& path) {
    return excel_lock_sidecar(host_platform(), path);
}

bool workbook_looks_open_in_excel(const QString& path) {
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo lock(excel_lock_sidecar(path));
    return lock.exists() || lock.isSymLink();
}

QString format_missing_value_line(const MissingValue& missing) {
    static constexpr qsizetype shown_length = 80;
    QString value = missing.value;
    std::replace_if(value.begin(), value.end(), is_line_break, u' ');
    if (value.size() > shown_length) {
        value = value.left(shown_length - 1) + QChar(0x2026);
    }
    return QStringLiteral("Error: %1 did not take the value \"%2\" - %3")
        .arg(missing.tag, value, missing.source_file);
}

ApplyOutcome summarize_apply_run(const ApplyPlan& plan, QStringView stderr_text,
                                 const std::vector<MissingValue>& missing) {
    QHash<QString, qsizetype> by_text;
    QHash<QString, qsizetype> by_key;
    for (qsizetype i = 0; i < plan.file_count(); ++i) {
        const QString& path = plan.files[size_t(i)].source_file;
        by_text.insert(path, i);
        by_text.insert(apply_file_path(path), i);
        by_key.insert(normalize_source_file(path), i);
    }

    ApplyOutcome outcome;
    outcome.failures = parse_apply_stderr(stderr_text);
    QSet<qsizetype> failed_files;
    qsizetype unnamed_failures = 0;
    for (const QString& line : outcome.failures) {
        const qsizetype file = file_named_by(line, by_text, by_key);
        if (file < 0) {
            ++unnamed_failures;
        } else {
            failed_files.insert(file);
        }
    }
    // A file that ExifTool already reported failed has no value to report on its own.
    const QSet<qsizetype> reported_by_exiftool = failed_files;
    for (const MissingValue& value : missing) {
        const qsizetype file = by_text.value(value.source_file, -1);
        if (file >= 0 && reported_by_exiftool.contains(file)) {
            continue;
        }
        outcome.failures << format_missing_value_line(value);
        if (file >= 0) {
            failed_files.insert(file);
        } else {
            ++unnamed_failures;
        }
    }

    outcome.failed = failed_files.size() + unnamed_failures;
    outcome.written = std::max<qsizetype>(0, plan.file_count() - outcome.failed);
    outcome.skipped = static_cast<qsizetype>(plan.skipped.size());
    outcome.written_plan = plan;
    outcome.written_plan.files.clear();
    for (qsizetype i = 0; i < plan.file_count(); ++i) {
        if (!failed_files.contains(i)) {
            outcome.written_plan.files.push_back(plan.files[size_t(i)]);
        }
    }
    return outcome;
}

}  // namespace kestrune
