// Path intake without widgets: normalising chosen paths, following links and Finder aliases,
// classifying paths and sorting a dropped set into folders and workbooks.
#include "workflow/path_resolve.h"

#include "base/platform_commands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace kestrune {

namespace {

// How far a dangling chain of links is followed by hand; the system's own limit is similar.
constexpr int MAX_LINK_CHAIN = 40;

// Entries must be lower case with their dot, because classify lowers the path before it compares
// endings.
const QStringList MEDIA_ENDINGS{
    QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".png"),
    QStringLiteral(".gif"),  QStringLiteral(".tif"),  QStringLiteral(".tiff"),
    QStringLiteral(".heic"), QStringLiteral(".heif"), QStringLiteral(".webp"),
    QStringLiteral(".bmp"),  QStringLiteral(".raw"),  QStringLiteral(".cr2"),
    QStringLiteral(".cr3"),  QStringLiteral(".nef"),  QStringLiteral(".dng"),
    QStringLiteral(".arw"),  QStringLiteral(".mp4"),  QStringLiteral(".mov"),
    QStringLiteral(".m4v"),  QStringLiteral(".avi"),  QStringLiteral(".mkv"),
    QStringLiteral(".mp3"),  QStringLiteral(".wav"),  QStringLiteral(".aac"),
    QStringLiteral(".m4a"),  QStringLiteral(".aiff"),
};

const QStringList TEXT_ENDINGS{
    QStringLiteral(".txt"),  QStringLiteral(".md"),  QStringLiteral(".csv"),
    QStringLiteral(".json"), QStringLiteral(".xml"), QStringLiteral(".html"),
    QStringLiteral(".htm"),  QStringLiteral(".log"), QStringLiteral(".rtf"),
    QStringLiteral(".pdf"),  QStringLiteral(".doc"), QStringLiteral(".docx"),
};

// Holds the replaceable alias functions. A member left empty means that the platform's own
// function is used.
AliasLayer& alias_layer() {
    static AliasLayer layer;
    return layer;
}

// The caller lowers the path first; an upper-case ending would not match here.
bool ends_with_any(const QString& lower_path, const QStringList& endings) {
    for (const QString& ending : endings) {
        if (lower_path.endsWith(ending)) {
            return true;
        }
    }
    return false;
}

QString last_component(const QString& path) {
    return path.mid(file_name_start(host_platform(), path));
}

// An accented letter can be stored as one character or as letter plus accent. Composing it gives
// both spellings the same string, on which the path comparisons in this code depend.
QString nfc(const QString& path) {
    return path.normalized(QString::NormalizationForm_C);
}

// The real path of a link, also when its final target is missing: then the chain is followed
// as far as it goes and only the existing part of the path is made canonical.
QString real_path(const QString& path) {
    // Empty when the target does not exist, which is what sends a dangling link to the steps
    // below.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (!canonical.isEmpty()) {
        return canonical;
    }
    QString current = path;
    // The bound also ends a circle of links, such as a to b to a.
    for (int i = 0; i < MAX_LINK_CHAIN && QFileInfo(current).isSymbolicLink(); ++i) {
        current = QFileInfo(current).symLinkTarget();
    }
    const QFileInfo info(current);
    // Suppose a link points to /x/gone.jpg, where /x is itself a link to /data. The file is
    // missing but its folder exists, so the result is /data/gone.jpg. If the folder is missing
    // too, the path is only tidied as text.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    return parent.isEmpty() ? QDir::cleanPath(info.absoluteFilePath())
                            : QDir(parent).filePath(info.fileName());
}

bool platform_is_finder_alias(const QString& path) {
#ifdef Q_OS_MACOS
    const QFileInfo info(QDir(path).absolutePath());
    // Symbolic links are left to real_path, so they never count as aliases here.
    if (info.isSymbolicLink() || !info.exists()) {
        return false;
    }
    return info.isAlias();
#else
    Q_UNUSED(path);
    return false;
#endif
}

std::optional<QString> platform_resolve_finder_alias(const QString& path) {
#ifdef Q_OS_MACOS
    // Qt resolves alias bookmarks without any user interaction and without mounting volumes.
    const QString target = QFileInfo(QDir(path).absolutePath()).symLinkTarget();
    if (target.isEmpty()) {
        return std::nullopt;
    }
    return QDir(target).absolutePath();
#else
    Q_UNUSED(path);
    return std::nullopt;
#endif
}

// Links and aliases are followed and the class of the target is returned, so a link to a folder is
// a folder and a link to a missing file is missing. PathClass::alias remains for one that leads no
// further. The name tests come first and apply again to each target.
PathClass classify(const QString& path, int depth) {
    const QString normalized = trust_selected_path(path);
    const QString name = last_component(normalized);
    // Names starting with "._" are the companion files macOS writes on foreign volumes, so
    // "._photo.jpg" is skipped, not taken for an image.
    if (SKIP_NAMES().contains(name) || name.startsWith(u"._")) {
        return PathClass::skip;
    }
    const QFileInfo info(normalized);
    const bool is_link = info.isSymbolicLink();
    // isDir follows links, so a linked folder has to be excluded here to reach the branch that
    // resolves it.
    if (info.isDir() && !is_link) {
        return PathClass::folder;
    }
    if (is_link || is_finder_alias(normalized)) {
        const QString target = resolve_user_path(normalized);
        // Each round moves along a finite chain; the depth bound only guards against surprises.
        if (target == normalized || depth >= MAX_ALIAS_HOPS) {
            return PathClass::alias;
        }
        return classify(target, depth + 1);
    }
    // Anything that exists but is no regular file, such as a device, also counts as missing.
    if (!info.isFile()) {
        return PathClass::missing;
    }
    const QString lower = normalized.toLower();
    if (lower.endsWith(u".xlsx")) {
        return PathClass::excel;
    }
    if (ends_with_any(lower, MEDIA_ENDINGS)) {
        return PathClass::media;
    }
    if (ends_with_any(lower, TEXT_ENDINGS)) {
        return PathClass::text;
    }
    return PathClass::other;
}

}  // namespace

// Built on first use, so it does not depend on the order in which static objects are set up. The
// names are matched with their exact case.
const QStringList& SKIP_NAMES() {
    static const QStringList names{QStringLiteral(".DS_Store"), QStringLiteral(".localized"),
                                   QStringLiteral("__MACOSX")};
    return names;
}

QString path_class_name(PathClass path_class) {
    switch (path_class) {
    case PathClass::skip:
        return QStringLiteral("skip");
    case PathClass::folder:
        return QStringLiteral("folder");
    case PathClass::alias:
        return QStringLiteral("alias");
    case PathClass::missing:
        return QStringLiteral("missing");
    case PathClass::excel:
        return QStringLiteral("excel");
    case PathClass::media:
        return QStringLiteral("media");
    case PathClass::text:
        return QStringLiteral("text");
    case PathClass::other:
        return QStringLiteral("other");
    }
    // Reached only by a value outside the enum. Without a default case the compiler can point out
    // a class that has no name yet.
    return QStringLiteral("other");
}

// Makes a path absolute, tidy and composed without following links. With /a/c as the working
// directory, "../b" becomes /a/b, so a relative path has to be passed in before that directory
// changes.
QString trust_selected_path(const QString& path) {
    // Without this an empty path would turn into the working directory.
    if (path.isEmpty()) {
        return QString();
    }
    QString expanded = path;
    if (path == u"~") {
        expanded = QDir::homePath();
    } else if (path.startsWith(u"~/") || path.startsWith(u"~\\")) {
        // Dropping just the tilde keeps the separator, so "~/a" becomes the home path plus "/a". A
        // name such as "~bob" is not expanded and counts as relative.
        expanded = QDir::homePath() + path.mid(1);
    }
    return nfc(QDir::cleanPath(QDir::current().absoluteFilePath(expanded)));
}

QString trust_selected_path(const QByteArray& path) {
    return trust_selected_path(QFile::decodeName(path));
}

// Looks at the name alone and ignores case, so a folder named "x.xlsx" passes too.
bool looks_like_xlsx(const QString& path) {
    return trust_selected_path(path).toLower().endsWith(u".xlsx");
}

// Judges by name without looking at the disk: a folder sets has_other, and a mixed set such as
// a.xlsx with b.jpg sets both flags.
HoverTargets hover_targets(const QStringList& paths) {
    HoverTargets targets;
    for (const QString& path : paths) {
        const QString name = last_component(path).toLower();
        if (name.isEmpty()) {
            continue;
        }
        if (name.endsWith(u".xlsx")) {
            targets.has_xlsx = true;
        } else {
            targets.has_other = true;
        }
    }
    return targets;
}

// Follows links and aliases in turn until a folder or plain file is reached. A link to an alias to
// a folder takes the link in round one, the alias in round two, and stops at the folder in round
// three. When the rounds run out, the path reached so far is returned; a limit below 1 counts as
// 1.
QString resolve_user_path(const QString& path, int hops) {
    QString current = trust_selected_path(path);
    QSet<QString> visited;
    for (int hop = 0; hop < std::max(hops, 1); ++hop) {
        // A path seen before means a circle, so the search ends there.
        if (visited.contains(current)) {
            break;
        }
        visited.insert(current);
        const QFileInfo info(current);
        // Must come before the folder test, since isDir is also true for a link to a folder and
        // would end the search with the link unresolved.
        if (info.isSymbolicLink()) {
            current = nfc(real_path(current));
            continue;
        }
        if (info.isDir()) {
            break;
        }
        if (!is_finder_alias(current)) {
            break;
        }
        const std::optional<QString> target = resolve_finder_alias(current);
        // An alias that cannot be resolved is returned as itself, by which classify recognises it.
        if (!target) {
            break;
        }
        const QString next = nfc(*target);
        if (next == current) {
            break;
        }
        current = next;
    }
    return current;
}

PathClass classify_path(const QString& path) {
    return classify(path, 0);
}

bool is_finder_alias(const QString& path) {
    const AliasLayer& layer = alias_layer();
    // Each function falls back on its own: replacing only is_alias leaves resolving to the
    // platform.
    return layer.is_alias ? layer.is_alias(path) : platform_is_finder_alias(path);
}

std::optional<QString> resolve_finder_alias(const QString& path) {
    const AliasLayer& layer = alias_layer();
    return layer.resolve ? layer.resolve(path) : platform_resolve_finder_alias(path);
}

void set_alias_layer_for_testing(AliasLayer layer) {
    alias_layer() = std::move(layer);
}

// Each list keeps the order of the drop, repeats included. A path without the .xlsx ending that
// resolves to neither a folder nor a regular file lands in no list, so the lists can hold fewer
// paths than were dropped.
DroppedPaths sort_dropped_paths(const QStringList& paths) {
    DroppedPaths sorted;
    for (const QString& path : paths) {
        if (looks_like_xlsx(path)) {
            // Only the name counts: probing a workbook on cloud storage can block for long.
            sorted.workbooks.append(trust_selected_path(path));
            continue;
        }
        const QString resolved = resolve_user_path(path);
        const QFileInfo info(resolved);
        if (classify_path(path) == PathClass::folder || info.isDir()) {
            sorted.folders.append(resolved);
        } else if (info.isFile()) {
            sorted.others.append(resolved);
        }
    }
    return sorted;
}

// The field scope counts only for a new list, where "custom" asks for a template; apply and append
// ignore it.
QString excel_dialog_title_key(WorkflowMode mode, const QString& field_scope) {
    if (mode == WorkflowMode::apply) {
        return QStringLiteral("dialog_choose_file_apply");
    }
    if (mode != WorkflowMode::append && field_scope == u"custom") {
        return QStringLiteral("dialog_choose_file_template");
    }
    return QStringLiteral("dialog_choose_file_append");
}

}  // namespace kestrune
