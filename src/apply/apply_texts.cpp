// The texts about a write-back: the review summary, the report detail and the full report.
#include "apply/apply_texts.h"

#include "base/platform_commands.h"

#include <algorithm>
#include <array>

namespace kestrune {

namespace {

// Gives every count the same type inside the QVariant, whatever integer qsizetype is on the
// platform.
QVariant count_value(qsizetype count) {
    return QVariant::fromValue(static_cast<qlonglong>(count));
}

// The first tags joined by ", ", and ", …" when more were left out.
QString tag_list(const QStringList& tags) {
    // mid() accepts a list shorter than the limit, and a list of exactly the limit gets no "…".
    QString text = tags.mid(0, APPLY_PREVIEW_TAG_LIMIT).join(QLatin1String(", "));
    if (tags.size() > APPLY_PREVIEW_TAG_LIMIT) {
        text += QStringLiteral(", ") + QChar(0x2026);
    }
    return text;
}

// Works on its own copy. Line feeds count as space here, which is how format_apply_report_detail
// loses the empty line after its last file.
QString strip_trailing_whitespace(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace()) {
        --end;
    }
    text.truncate(end);
    return text;
}

// A value on one line of a list: its own line breaks would read as lines of the list.
QString one_line(const QString& value, const QString& empty_value) {
    if (value.isEmpty()) {
        return empty_value;
    }
    QString line = value;
    // CR LF has to go first: otherwise "a\r\nb" would show two marks instead of one. The mark is a
    // visible backslash and "n", not a line break. Only a truly empty value gets the placeholder;
    // one made of spaces is shown as it is.
    line.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    line.replace(u'\n', QLatin1String("\\n"));
    line.replace(u'\r', QLatin1String("\\n"));
    return line;
}

}  // namespace

QStringList format_newer_value_lines(const ApplyPlan& plan, const Translate& translate,
                                     qsizetype max_values) {
    QStringList lines;
    // Without any recorded stamps a count of unstamped rows would add nothing, so only one of the
    // two notes appears.
    if (!plan.stamps_recorded) {
        lines << translate(QStringLiteral("dialog_apply_no_stamps"), {});
    } else if (plan.unstamped_rows > 0) {
        lines << translate(QStringLiteral("dialog_apply_unstamped"),
                           {{QStringLiteral("count"), count_value(plan.unstamped_rows)}});
    }
    // Reported before the early return below, since values can be overwritten while none are held
    // back.
    if (const qsizetype overwritten = plan.overwritten_newer_count(); overwritten > 0) {
        lines << translate(QStringLiteral("dialog_apply_newer_overwritten"),
                           {{QStringLiteral("count"), count_value(overwritten)}});
    }
    const qsizetype held = plan.newer_count();
    if (held == 0) {
        return lines;
    }
    lines << translate(
        QStringLiteral("dialog_apply_newer"),
        {{QStringLiteral("count"), count_value(held)},
         {QStringLiteral("files"), count_value(qsizetype(plan.newer_files.size()))}});
    const QString empty_value = translate(QStringLiteral("dialog_apply_report_empty_value"), {});
    qsizetype shown = 0;
    for (const FilePlan& file : plan.newer_files) {
        for (const TagChange& change : file.changes) {
            // The limit is tested before a line is added, so the closing line appears only when a
            // further value exists. With 5 held values and a limit of 2, two are listed and the
            // closing line says 3; with a limit of 5 there is none. The limit runs across all
            // files, not per file.
            if (shown == max_values) {
                lines << translate(QStringLiteral("dialog_apply_newer_more"),
                                   {{QStringLiteral("count"), count_value(held - shown)}});
                return lines;
            }
            // "name" is the file's name; "file" and "list" are the two competing values, the one
            // in the file and the one from the list.
            lines << translate(QStringLiteral("dialog_apply_newer_value"),
                               {{QStringLiteral("name"), apply_report_filename(file.source_file)},
                                {QStringLiteral("tag"), change.tag},
                                {QStringLiteral("file"), one_line(change.old, empty_value)},
                                {QStringLiteral("list"), one_line(change.written, empty_value)}});
            ++shown;
        }
    }
    return lines;
}

// The lines come in a fixed order: what will be written, what is unchanged, newer values, refused
// columns, skipped values, skipped rows. A part with nothing to report adds no line, except that a
// plan without writes says so and adds a hint about paths.
QStringList format_apply_preview_lines(const ApplyPlan& plan, const Translate& translate) {
    QStringList lines;
    if (plan.has_writes()) {
        const QStringList tags = plan.distinct_change_tags();
        lines << translate(QStringLiteral("dialog_apply_preview_text"),
                           {{QStringLiteral("files"), count_value(plan.file_count())},
                            {QStringLiteral("tags"), count_value(tags.size())},
                            {QStringLiteral("changes"), count_value(plan.change_count())}});
        if (!tags.isEmpty()) {
            lines << translate(QStringLiteral("dialog_apply_preview_fields"),
                               {{QStringLiteral("fields"), tag_list(tags)}});
        }
    } else {
        lines << translate(QStringLiteral("dialog_apply_nothing"), {});
        lines << translate(QStringLiteral("dialog_apply_path_hint"), {});
    }
    if (plan.unchanged_count != 0) {
        lines << translate(QStringLiteral("dialog_apply_unchanged"),
                           {{QStringLiteral("count"), count_value(plan.unchanged_count)}});
    }
    // The limit is left to the default of max_values.
    lines << format_newer_value_lines(plan, translate);
    // Columns that hold edits but are never written, grouped by why, so that a header from
    // someone else's workbook that names the file system is seen as such.
    static const std::array<std::pair<ColumnRefusal, const char*>, 9> refusal_keys{{
        {ColumnRefusal::own_column, "dialog_apply_ignored"},
        {ColumnRefusal::not_a_tag_name, "dialog_apply_refused_name"},
        {ColumnRefusal::file_system, "dialog_apply_refused_file"},
        {ColumnRefusal::derived, "dialog_apply_refused_derived"},
        {ColumnRefusal::maker_notes, "dialog_apply_refused_makernotes"},
        {ColumnRefusal::structure, "dialog_apply_refused_structure"},
        {ColumnRefusal::updated_by_tool, "dialog_apply_refused_auto"},
        {ColumnRefusal::not_writable, "dialog_apply_refused_readonly"},
        {ColumnRefusal::ambiguous_name, "dialog_apply_refused_ambiguous"},
    }};
    const QStringList edited = plan.skipped_edit_tags();
    // The table drives the outer loop, so the lines follow its order and the columns within a line
    // follow the order of the edited tags. A new ColumnRefusal needs a row there, or its columns
    // are named nowhere.
    for (const auto& [refusal, key] : refusal_keys) {
        QStringList columns;
        for (const QString& column : edited) {
            const ColumnRefusal reason = plan.refusal_of(column);
            // An edited column for which the plan gives no refusal joins the first group, so that
            // it is still mentioned.
            if (reason == refusal ||
                (refusal == ColumnRefusal::own_column && reason == ColumnRefusal::none)) {
                columns << column;
            }
        }
        if (!columns.isEmpty()) {
            lines << translate(QString::fromLatin1(key),
                               {{QStringLiteral("columns"), tag_list(columns)}});
        }
    }
    // A new ValueSkipReason needs a row here: unlike the skipped rows further down, values with an
    // unlisted reason are not gathered in a remainder. The array size has to grow with it.
    static const std::array<std::pair<ValueSkipReason, const char*>, 6> value_keys{{
        {ValueSkipReason::not_a_date, "dialog_apply_skip_date"},
        {ValueSkipReason::not_a_number, "dialog_apply_skip_number"},
        {ValueSkipReason::altered_by_export, "dialog_apply_skip_altered"},
        {ValueSkipReason::gps_views_disagree, "dialog_apply_skip_gps"},
        {ValueSkipReason::too_long, "dialog_apply_skip_long"},
        {ValueSkipReason::iptc_charset, "dialog_apply_skip_iptc_charset"},
    }};
    for (const auto& [reason, key] : value_keys) {
        QStringList tags;
        qsizetype count = 0;
        for (const SkippedValue& value : plan.skipped_values) {
            if (value.reason != reason) {
                continue;
            }
            // Every value counts, but each tag is named once, in the order first met: three bad
            // dates in two tags give a count of 3 and two fields.
            ++count;
            if (!tags.contains(value.tag)) {
                tags << value.tag;
            }
        }
        if (count > 0) {
            lines << translate(QString::fromLatin1(key),
                               {{QStringLiteral("count"), count_value(count)},
                                {QStringLiteral("fields"), tag_list(tags)}});
        }
    }
    const std::vector<std::pair<SkipReason, qsizetype>> counts = count_skip_reasons(plan);
    // A reason that does not occur in the plan may have no entry, which reads as 0.
    const auto count_of = [&](SkipReason reason) -> qsizetype {
        const auto found = std::find_if(counts.begin(), counts.end(),
                                        [&](const auto& entry) { return entry.first == reason; });
        return found == counts.end() ? 0 : found->second;
    };
    qsizetype listed = 0;
    // The order of the lines comes from SKIP_REASON_I18N, not from the counts.
    for (const SkipReasonText& reason : SKIP_REASON_I18N) {
        const qsizetype count = count_of(reason.reason);
        listed += count;
        if (count != 0) {
            lines << translate(QString::fromLatin1(reason.key),
                               {{QStringLiteral("count"), count_value(count)}});
        }
    }
    // Rows whose reason has no text still show up as a remainder, so the numbers add up: 10
    // skipped rows with 4 and 3 listed leave 3.
    const auto other = static_cast<qsizetype>(plan.skipped.size()) - listed;
    if (other > 0) {
        lines << translate(QStringLiteral("dialog_apply_skip_other"),
                           {{QStringLiteral("count"), count_value(other)}});
    }
    return lines;
}

// A plan without writes gives an empty text, which report_text takes as a sign to leave out the
// detail and its title.
ApplyReportDetail format_apply_report_detail(const ApplyPlan& plan, const Translate& translate,
                                             qsizetype max_files) {
    ApplyReportDetail detail;
    if (!plan.has_writes()) {
        return detail;
    }
    const QString empty_value = translate(QStringLiteral("dialog_apply_report_empty_value"), {});
    const auto shown = [&](const QString& value) { return one_line(value, empty_value); };
    QStringList lines;
    // A negative limit lists no file, and one above the file count lists them all.
    const qsizetype listed = std::clamp<qsizetype>(max_files, 0, plan.file_count());
    for (qsizetype i = 0; i < listed; ++i) {
        const FilePlan& file = plan.files[size_t(i)];
        lines << translate(QStringLiteral("dialog_apply_report_file_header"),
                           {{QStringLiteral("name"), apply_report_filename(file.source_file)}});
        for (const TagChange& change : file.changes) {
            lines << translate(QStringLiteral("dialog_apply_report_change"),
                               {{QStringLiteral("tag"), change.tag},
                                {QStringLiteral("old"), shown(change.old)},
                                {QStringLiteral("new"), shown(change.written)}});
        }
        // An empty line between files; the one after the last file is stripped below, before the
        // note on remaining files brings its own gap.
        lines << QString();
    }
    detail.text = strip_trailing_whitespace(lines.join(u'\n'));
    // With 25 files and a limit of 20, the note says 5 remain.
    if (plan.file_count() > listed) {
        detail.text +=
            QStringLiteral("\n\n") +
            translate(QStringLiteral("dialog_apply_report_truncated"),
                      {{QStringLiteral("remaining"), count_value(plan.file_count() - listed)}});
        detail.truncated = true;
    }
    return detail;
}

namespace {

// Builds the text for both public report functions. Parts are joined by line feeds, so an empty
// part makes a blank line; the counts come first, and the first blank line after them is where
// format_apply_outcome_text puts its extra line. A null detail_plan leaves the detail out.
QString report_text(const ApplyPlan* detail_plan, const Translate& translate, qsizetype written,
                    qsizetype skipped, qsizetype failed, const QStringList& failures,
                    qsizetype max_files) {
    QStringList parts;
    parts << translate(QStringLiteral("dialog_apply_report_text"),
                       {{QStringLiteral("written"), count_value(written)},
                        {QStringLiteral("skipped"), count_value(skipped)},
                        {QStringLiteral("failed"), count_value(failed)}});
    if (detail_plan != nullptr && detail_plan->has_writes()) {
        const ApplyReportDetail detail =
            format_apply_report_detail(*detail_plan, translate, max_files);
        if (!detail.text.isEmpty()) {
            parts << QString() << translate(QStringLiteral("dialog_apply_report_detail_title"), {})
                  << detail.text;
        }
    }
    QStringList shown_failures;
    for (const QString& line : failures) {
        // Blank lines are dropped before the limit is applied, so they do not use up places of
        // real failures.
        if (!line.trimmed().isEmpty()) {
            shown_failures << line;
        }
    }
    if (!shown_failures.isEmpty()) {
        parts << QString() << shown_failures.mid(0, APPLY_REPORT_FAILURE_LIMIT);
    }
    return parts.join(u'\n');
}

}  // namespace

QString format_apply_report_text(const ApplyPlan* plan, const Translate& translate,
                                 qsizetype written, qsizetype skipped, qsizetype failed,
                                 const QStringList& failures, qsizetype max_files) {
    // When no file was written the plan is withheld, so the report does not list planned changes
    // as if they had been made.
    return report_text(written > 0 ? plan : nullptr, translate, written, skipped, failed, failures,
                       max_files);
}

QString format_apply_outcome_text(const ApplyOutcome& outcome, const Translate& translate,
                                  qsizetype max_files) {
    // The plan is passed even when written is 0, because written_plan holds only changes that
    // arrived; those of partly written files are thus listed too. With no such change,
    // has_writes() is expected to keep the detail out.
    QString text = report_text(&outcome.written_plan, translate, outcome.written, outcome.skipped,
                               outcome.failed, outcome.failures, max_files);
    if (outcome.partly_written > 0) {
        // Beside the counts, before the detail: a file that took some of its values.
        const qsizetype counts_end = text.indexOf(QLatin1String("\n\n"));
        const QString line =
            u'\n' + translate(QStringLiteral("dialog_apply_report_partial"),
                              {{QStringLiteral("count"), count_value(outcome.partly_written)}});
        // "counts\n\nfailures" becomes "counts\npartial\n\nfailures". With neither detail nor
        // failures there is no blank line, and the text goes at the end. The translated counts
        // must hold no blank line themselves, or this line would land inside them.
        text.insert(counts_end < 0 ? text.size() : counts_end, line);
    }
    return text;
}

QString apply_report_filename(const QString& path) {
    // What separates folders depends on the platform, so the start of the name is looked up for
    // the host. A path that ends in a separator has no name and is shown whole rather than as an
    // empty text.
    const QString name = path.mid(file_name_start(host_platform(), path));
    return name.isEmpty() ? path : name;
}

}  // namespace kestrune
