// The names of the workflow modes.
#include "workflow/modes.h"

namespace kestrune {

// A value outside the enum also gives "new", the same fallback workflow_mode_from_name uses.
QString workflow_mode_name(WorkflowMode mode) {
    switch (mode) {
    case WorkflowMode::append:
        return QStringLiteral("append");
    case WorkflowMode::apply:
        return QStringLiteral("apply");
    case WorkflowMode::new_list:
        break;
    }
    return QStringLiteral("new");
}

WorkflowMode workflow_mode_from_name(const QString& name) {
    // The comparison is exact: "Append" or an empty name gives new_list.
    if (name == u"append") {
        return WorkflowMode::append;
    }
    if (name == u"apply") {
        return WorkflowMode::apply;
    }
    return WorkflowMode::new_list;
}

}  // namespace kestrune
