// Text lookup by catalogue key. Until the language tables arrive, a key stands for itself.
#include "translations/translations.h"

namespace kestrune {

QString tr(const QString& key, const QVariantHash& values) {
    QString text = key;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        text.replace(u'{' + it.key() + u'}', it.value().toString());
    }
    return text;
}

QString get_system_language() {
    return QStringLiteral("en");
}

}  // namespace kestrune
