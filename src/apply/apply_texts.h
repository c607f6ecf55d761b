// The texts about a write-back: the review summary, the report detail and the full report.
#pragma once

#include "apply/apply_plan.h"
#include "apply/apply_run.h"

#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <functional>

namespace kestrune {

// The text lookup the texts are made with; the program passes kestrune::tr.
using Translate = std::function<QString(const QString& key, const QVariantHash& values)>;

inline constexpr qsizetype APPLY_REPORT_DETAIL_LIMIT = 50;   // files in the report detail
inline constexpr qsizetype APPLY_PREVIEW_TAG_LIMIT = 12;     // tags in a review line
inline constexpr qsizetype APPLY_REPORT_FAILURE_LIMIT = 20;  // failure lines in the full text

inline constexpr qsizetype APPLY_NEWER_VALUE_LIMIT = 12;  // held-back values listed by name

// What the review knows of changes made to the files since the list was made: whether the
// list records the files' state, and the values held back (the first `max_values` of them
// with file and both values) or written over a newer one.
QStringList format_newer_value_lines(const ApplyPlan& plan, const Translate& translate,
                                     qsizetype max_values = APPLY_NEWER_VALUE_LIMIT);
// The review summary, one text per line.
QStringList format_apply_preview_lines(const ApplyPlan& plan, const Translate& translate);

struct ApplyReportDetail {
    QString text;
    bool truncated = false;
};
// Per file its name and one "tag: old → new" line per change (new as written), for the first
// `max_files` files; empty for a plan without writes.
ApplyReportDetail format_apply_report_detail(const ApplyPlan& plan, const Translate& translate,
                                             qsizetype max_files = APPLY_REPORT_DETAIL_LIMIT);
// The counts, the detail when something was written (`plan` may be null), and the first
// failure lines: the text that "Copy to clipboard" gives.
QString format_apply_report_text(const ApplyPlan* plan, const Translate& translate,
                                 qsizetype written, qsizetype skipped, qsizetype failed,
                                 const QStringList& failures = {},
                                 qsizetype max_files = APPLY_REPORT_DETAIL_LIMIT);
// The report of a finished write: the counts, every change that arrived (also in files that
// failed for another change), and the first failure lines.
QString format_apply_outcome_text(const ApplyOutcome& outcome, const Translate& translate,
                                  qsizetype max_files = APPLY_REPORT_DETAIL_LIMIT);
// The last component of a path; the whole path when that is empty.
QString apply_report_filename(const QString& path);

}  // namespace kestrune
