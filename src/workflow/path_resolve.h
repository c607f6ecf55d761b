// Path intake without widgets: normalising chosen paths, following links and Finder aliases,
// classifying paths and sorting a dropped set into folders and workbooks.
#pragma once

#include "workflow/modes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kestrune {

// The most links or aliases followed for one path.
inline constexpr int MAX_ALIAS_HOPS = 8;
// System clutter that is never a source (so is every name beginning "._").
const QStringList& SKIP_NAMES();

enum class PathClass { skip, folder, alias, missing, excel, media, text, other };
// "skip", "folder", "alias", "missing", "excel", "media", "text" or "other".
QString path_class_name(PathClass path_class);

// Normalised (no redundant separators, "." or ".." parts), leading "~" expanded, absolute,
// NFC; empty for empty input. Touches no file, so it is safe for paths on slow cloud storage.
QString trust_selected_path(const QString& path);
// The same for a path given as file-system bytes.
QString trust_selected_path(const QByteArray& path);
// The normalised path ends ".xlsx" in any letter case. Touches no file.
bool looks_like_xlsx(const QString& path);

// Which drop zones a dragged set lights, from the names alone.
struct HoverTargets {
    bool has_other = false;
    bool has_xlsx = false;
};
HoverTargets hover_targets(const QStringList& paths);

// The local target of a symbolic link or Finder alias (chains followed up to `hops` steps,
// cycles stopped), else the normalised path.
QString resolve_user_path(const QString& path, int hops = MAX_ALIAS_HOPS);
PathClass classify_path(const QString& path);

// Finder aliases. Only macOS has them; elsewhere no file is an alias.
bool is_finder_alias(const QString& path);
// The absolute path of an alias's target; nothing when it cannot be resolved without asking
// the user.
std::optional<QString> resolve_finder_alias(const QString& path);

// Replaces the platform's alias layer (tests give aliases to systems that have none); empty
// functions restore the platform's.
struct AliasLayer {
    std::function<bool(const QString&)> is_alias;
    std::function<std::optional<QString>(const QString&)> resolve;
};
void set_alias_layer_for_testing(AliasLayer layer);

// A dropped set sorted in drop order: workbooks by name alone (normalised, not examined),
// folders resolved through links and aliases, other existing files; missing paths left out.
struct DroppedPaths {
    QStringList folders;
    QStringList workbooks;
    QStringList others;
    // Nothing but files that are neither folders nor workbooks: the drop earns a warning.
    bool only_unsupported() const {
        return !others.isEmpty() && folders.isEmpty() && workbooks.isEmpty();
    }
};
DroppedPaths sort_dropped_paths(const QStringList& paths);

// The catalogue key of the workbook dialog's title for a workflow mode and field scope.
QString excel_dialog_title_key(WorkflowMode mode, const QString& field_scope);

}  // namespace kestrune
