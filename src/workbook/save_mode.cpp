// The names of the save modes.
#include "workbook/save_mode.h"

namespace kestrune {

QString save_mode_name(SaveMode mode) {
    switch (mode) {
    case SaveMode::append:
        return QStringLiteral("append");
    case SaveMode::template_:
        return QStringLiteral("template");
    case SaveMode::new_list:
        break;
    }
    return QStringLiteral("new");
}

}  // namespace kestrune
