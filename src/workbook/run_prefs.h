// Which extraction preferences a run uses: the workbook's stored ones, or the application's,
// with a guess from the workbook's headers when it stores none.
#pragma once

#include "preferences/extraction_preferences.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace kestrune {

// First parts of column names that ExifTool's group names take; other group-like names are
// recognised by their form.
inline constexpr std::array<const char*, 16> KNOWN_GROUP_PREFIXES{
    "EXIF",  "File", "Composite", "XMP",  "IPTC", "ICC_Profile", "MakerNotes", "QuickTime",
    "Track", "GPS",  "System",    "JFIF", "PNG",  "RIFF",        "MPF",        "Apple"};

// Whether headers like these were written with group names: true, false, or nothing when
// the headers do not tell.
std::optional<bool> infer_group_names_from_columns(const QStringList& columns);

// The headers of a workbook's data sheet (row 1 of its first visible worksheet other than the
// settings sheet), in column order, without empty ones. Throws DuplicateHeadersError,
// NoDataSheetError, or what the reader throws.

// Where a run's preferences came from.
enum class RunPrefsSource { app, template_, heuristic, cancel };
// "app", "template", "heuristic" or "cancel".
QString run_prefs_source_name(RunPrefsSource source);

// The answer to "this workbook stores no settings and its headers disagree with (or do not
// show) the application's group-name setting: which settings?".
enum class PrefsFallbackChoice { template_guess, app, cancel };
using PrefsFallbackQuestion = std::function<PrefsFallbackChoice(
    const ExtractionPreferences& app_prefs, std::optional<bool> inferred)>;

struct RunPrefs {
    std::optional<ExtractionPreferences> prefs;  // nothing when the run must not start
    RunPrefsSource source = RunPrefsSource::cancel;
};

// The preferences of a run that starts from the workbook at `workbook_path` (as a rule the
// run's temporary copy of it): its stored settings over `app_prefs` when it has them; else
// `app_prefs`, after asking `ask` when the header guess is undecided or differs from the
// application's group-name setting. A workbook that cannot be opened throws the reader's error;
// headers that cannot be read only leave the guess undecided.
RunPrefs resolve_run_prefs(const ExtractionPreferences& app_prefs, const QString& workbook_path,
                           const PrefsFallbackQuestion& ask);

// The text of that question in the user's language, naming the guess from the headers.
QString prefs_fallback_question(std::optional<bool> inferred);

}  // namespace kestrune
