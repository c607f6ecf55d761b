// The namespaces, relationship types and content types of Office Open XML that the .xlsx
// layer reads and writes, in their transitional and strict forms.
#pragma once

namespace kestrune::xlsx {

// SpreadsheetML elements.
inline constexpr char MAIN_NAMESPACE[] =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr char STRICT_MAIN_NAMESPACE[] = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// The r: attributes that name a relationship (r:id).
inline constexpr char RELATIONSHIPS_NAMESPACE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr char STRICT_RELATIONSHIPS_NAMESPACE[] =
    "http://purl.oclc.org/ooxml/officeDocument/relationships";
// The root elements of the package parts themselves.
inline constexpr char PACKAGE_RELATIONSHIPS_NAMESPACE[] =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr char CONTENT_TYPES_NAMESPACE[] =
    "http://schemas.openxmlformats.org/package/2006/content-types";
// docProps/app.xml and its variant types.
inline constexpr char EXTENDED_PROPERTIES_NAMESPACE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr char VARIANT_TYPES_NAMESPACE[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes";
// docProps/core.xml.
inline constexpr char CORE_PROPERTIES_NAMESPACE[] =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr char DUBLIN_CORE_NAMESPACE[] = "http://purl.org/dc/elements/1.1/";
inline constexpr char DUBLIN_CORE_TERMS_NAMESPACE[] = "http://purl.org/dc/terms/";
inline constexpr char DUBLIN_CORE_TYPES_NAMESPACE[] = "http://purl.org/dc/dcmitype/";

// Relationship types.
inline constexpr char OFFICE_DOCUMENT_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
inline constexpr char WORKSHEET_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr char STYLES_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
inline constexpr char EXTENDED_PROPERTIES_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr char CORE_PROPERTIES_RELATIONSHIP[] =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";

inline constexpr char WORKSHEET_CONTENT_TYPE[] =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";

}  // namespace kestrune::xlsx
