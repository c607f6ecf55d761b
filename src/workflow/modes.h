// The modes of the workflow, with their names for the settings store; the modes of a save
// come from the workbook layer.
#pragma once

#include "workbook/save_mode.h"

#include <QString>

namespace kestrune {

// The workflow the window runs.
enum class WorkflowMode {
    new_list,  // every file of the folders becomes a row of a new workbook
    append,    // new files are added to an existing workbook
    apply,     // edits made in a workbook are written back into the files
};
// "new", "append" or "apply", as the settings store keeps the last mode.
QString workflow_mode_name(WorkflowMode mode);
// The mode of such a name; anything else is a new list.
WorkflowMode workflow_mode_from_name(const QString& name);

}  // namespace kestrune
