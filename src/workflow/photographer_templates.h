// The field scopes of a new list and the two built-in photo templates.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace kestrune {

inline constexpr std::array<const char*, 4> FIELD_SCOPES{"all", "photo_basic", "photo_extended",
                                                         "custom"};

extern const QStringList PHOTO_BASIC_HEADERS;
extern const QStringList PHOTO_EXTENDED_HEADERS;

QString default_field_scope();
bool is_bundled_scope(const QString& scope);
// The template file name of a built-in scope ("photo_basic.xlsx"); empty for the others.
QString bundle_name(const QString& scope);
std::optional<QStringList> headers_for_scope(const QString& scope);
QString resource_root();
// The built-in template of a scope when that file exists.
std::optional<QString> bundled_template_path(const QString& scope);

}  // namespace kestrune
