// Text lookup by catalogue key. Until the language tables arrive, a key stands for itself.
#pragma once

#include <QString>
#include <QVariantHash>

namespace kestrune {

// The text of `key` in the language in force, with {name} placeholders filled from `values`
// when values are given.
QString tr(const QString& key, const QVariantHash& values = {});
// The language code in force (never "system").
QString get_system_language();

}  // namespace kestrune
