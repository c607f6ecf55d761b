// The field scopes of a new list and the two built-in photo templates.
#include "workflow/photographer_templates.h"

#include "base/resource_directory.h"

#include <QDir>
#include <QFileInfo>

namespace kestrune {

// Maps the name of a field scope to its template file, its column headers and the template's place
// on disk. bundle_name decides what counts as built in: is_bundled_scope and bundled_template_path
// both test whether its answer is empty. headers_for_scope compares the names itself, so a further
// built-in scope has to be added in both functions as well as in FIELD_SCOPES. Nothing is cached
// here.
const QStringList PHOTO_BASIC_HEADERS{
    "SourceFile",
    "IPTC:ObjectName",
    "XMP-dc:Title",
    "IPTC:Caption-Abstract",
    "XMP-dc:Description",
    "IPTC:Keywords",
    "XMP-dc:Subject",
    "IPTC:By-line",
    "XMP-dc:Creator",
    "IPTC:By-lineTitle",
    "XMP-photoshop:AuthorsPosition",
    "IPTC:CopyrightNotice",
    "XMP-dc:Rights",
    "IPTC:City",
    "XMP-photoshop:City",
    "IPTC:Province-State",
    "XMP-photoshop:State",
    "IPTC:Country-PrimaryLocationName",
    "XMP-photoshop:Country",
    "IPTC:Country-PrimaryLocationCode",
    "XMP-iptcCore:CountryCode",
};

// The IPTC columns come first and the XMP columns after them, whereas the basic list puts each
// IPTC field next to its XMP counterpart.
const QStringList PHOTO_EXTENDED_HEADERS{
    "SourceFile",
    "IPTC:ObjectName",
    "IPTC:Caption-Abstract",
    "IPTC:Writer-Editor",
    "IPTC:Keywords",
    "IPTC:Category",
    "IPTC:By-line",
    "IPTC:By-lineTitle",
    "IPTC:Credit",
    "IPTC:CopyrightNotice",
    "IPTC:Source",
    "IPTC:Sub-location",
    "IPTC:City",
    "IPTC:Province-State",
    "IPTC:ContentLocationName",
    "IPTC:Country-PrimaryLocationName",
    "IPTC:Country-PrimaryLocationCode",
    "IPTC:ContentLocationCode",
    "XMP-dc:Title",
    "XMP-dc:Creator",
    "XMP-photoshop:AuthorsPosition",
    "XMP-dc:Description",
    "XMP-photoshop:CaptionWriter",
    "XMP-xmpRights:Marked",
    "XMP-dc:Rights",
    "XMP-dc:Subject",
    "XMP-iptcCore:Location",
    "XMP-photoshop:City",
    "XMP-photoshop:State",
    "XMP-photoshop:Country",
    "XMP-iptcCore:CountryCode",
    "XMP-xmpRights:UsageTerms",
    "XMP-iptcCore:CiAdrCity",
    "XMP-iptcCore:CiAdrRegion",
    "XMP-iptcCore:CiAdrCtry",
    "XMP-iptcCore:CiEmailWork",
    "XMP-iptcExt:LocationShownSublocation",
    "XMP-iptcExt:LocationShownCity",
    "XMP-iptcExt:LocationShownProvinceState",
    "XMP-iptcExt:LocationShownCountryName",
};

// Must stay one of FIELD_SCOPES, because normalize_field_scope returns it for names it does not
// know.
QString default_field_scope() {
    return QStringLiteral("all");
}

QString bundle_name(const QString& scope) {
    if (scope == u"photo_basic") {
        return QStringLiteral("photo_basic.xlsx");
    }
    if (scope == u"photo_extended") {
        return QStringLiteral("photo_extended.xlsx");
    }
    // "all", "custom" and unknown names end here. The comparison is exact, so "Photo_Basic" does
    // too.
    return {};
}

bool is_bundled_scope(const QString& scope) {
    return !bundle_name(scope).isEmpty();
}

std::optional<QStringList> headers_for_scope(const QString& scope) {
    if (scope == u"photo_basic") {
        return PHOTO_BASIC_HEADERS;
    }
    if (scope == u"photo_extended") {
        return PHOTO_EXTENDED_HEADERS;
    }
    // No value, rather than an empty list, marks a scope without a fixed set of columns.
    return std::nullopt;
}

QString resource_root() {
    return resource_directory();
}

std::optional<QString> bundled_template_path(const QString& scope) {
    const QString name = bundle_name(scope);
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QString path =
        QDir(resource_root()).absoluteFilePath(QStringLiteral("templates/") + name);
    // A folder of that name is refused like a missing file. The check runs again on each call.
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    return path;
}

}  // namespace kestrune
