// Which extraction preferences a run uses: the workbook's stored ones, or the application's,
// with a guess from the workbook's headers when it stores none.
#include "workbook/run_prefs.h"

#include "translations/translations.h"
#include "workbook/excel_workbook.h"

#include <QChar>
#include <exception>

namespace kestrune {

namespace {

// Share of group-like names from which headers count as written with group names.
constexpr double GROUP_NAME_SHARE = 0.4;

bool is_known_group_prefix(QStringView prefix) {
    for (const char* known : KNOWN_GROUP_PREFIXES) {
        if (prefix == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

// Letters and digits in the Unicode sense, underscores aside, starting with a letter. A
// hyphen, as in the XMP family-1 groups, keeps a prefix out unless it is listed.
bool looks_like_group_name(QStringView prefix) {
    const QList<uint> code_points = prefix.toUcs4();
    if (code_points.isEmpty() || !QChar::isLetter(char32_t(code_points.first()))) {
        return false;
    }
    for (const uint code_point : code_points) {
        if (code_point != u'_' && !QChar::isLetterOrNumber(char32_t(code_point))) {
            return false;
        }
    }
    return true;
}

bool is_group_like(const QString& column) {
    const qsizetype colon = column.indexOf(u':');
    if (colon < 0) {
        return false;
    }
    const QStringView prefix = QStringView(column).left(colon);
    // A family-1 group of a known family ("XMP-dc", "XMP-photoshop") is a group name too:
    // a list headed "SourceFile | XMP-dc:Title" is not one without group names.
    const qsizetype hyphen = prefix.indexOf(u'-');
    const bool known_family = hyphen > 0 && hyphen + 1 < prefix.size() &&
                              is_known_group_prefix(prefix.left(hyphen)) &&
                              looks_like_group_name(prefix.mid(hyphen + 1));
    return is_known_group_prefix(prefix) || looks_like_group_name(prefix) || known_family;
}

}  // namespace

std::optional<bool> infer_group_names_from_columns(const QStringList& columns) {
    qsizetype candidates = 0;
    qsizetype group_like = 0;
    for (const QString& column : columns) {
        if (column.trimmed().isEmpty() || column.startsWith(QLatin1String("Unnamed"))) {
            continue;
        }
        ++candidates;
        if (is_group_like(column)) {
            ++group_like;
        }
    }
    if (candidates == 0) {
        return std::nullopt;
    }
    if (double(group_like) / double(candidates) >= GROUP_NAME_SHARE) {
        return true;
    }
    if (group_like == 0) {
        return false;
    }
    return std::nullopt;
}

QString run_prefs_source_name(RunPrefsSource source) {
    switch (source) {
    case RunPrefsSource::app:
        return QStringLiteral("app");
    case RunPrefsSource::template_:
        return QStringLiteral("template");
    case RunPrefsSource::heuristic:
        return QStringLiteral("heuristic");
    case RunPrefsSource::cancel:
        break;
    }
    return QStringLiteral("cancel");
}

RunPrefs resolve_run_prefs(const ExtractionPreferences& app_prefs, const QString& workbook_path,
                           const PrefsFallbackQuestion& ask) {
    if (const std::optional<ExtractionPreferences> stored =
            read_workbook_preferences(workbook_path, app_prefs)) {
        return {stored, RunPrefsSource::template_};
    }

    std::optional<bool> inferred;
    try {
        inferred = infer_group_names_from_columns(read_data_sheet_headers(workbook_path));
    } catch (const std::exception&) {
        // Unreadable headers only make the guess undecided; the user still chooses.
        inferred.reset();
    }
    if (inferred && *inferred == app_prefs.show_group_names) {
        return {app_prefs, RunPrefsSource::app};
    }

    switch (ask ? ask(app_prefs, inferred) : PrefsFallbackChoice::cancel) {
    case PrefsFallbackChoice::template_guess: {
        ExtractionPreferences guessed = app_prefs;
        if (inferred) {
            guessed.show_group_names = *inferred;
        }
        return {guessed, RunPrefsSource::heuristic};
    }
    case PrefsFallbackChoice::app:
        return {app_prefs, RunPrefsSource::app};
    case PrefsFallbackChoice::cancel:
        break;
    }
    return {std::nullopt, RunPrefsSource::cancel};
}

QString prefs_fallback_question(std::optional<bool> inferred) {
    const QString guess = !inferred   ? kestrune::tr(QStringLiteral("prefs_guess_unknown"))
                          : *inferred ? kestrune::tr(QStringLiteral("prefs_guess_groups_on"))
                                      : kestrune::tr(QStringLiteral("prefs_guess_groups_off"));
    return kestrune::tr(QStringLiteral("dialog_prefs_fallback_text"),
                        {{QStringLiteral("guess"), guess}});
}

}  // namespace kestrune
