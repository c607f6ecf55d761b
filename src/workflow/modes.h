// The modes of the workflow and of a save, with their names for the settings store and the
// workbook layer.
#pragma once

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

// How a save treats the workbook it reads.
enum class SaveMode {
    new_list,   // a new workbook of the whole table
    append,     // new files added to the user's workbook
    template_,  // a new workbook with exactly the columns of a template
};
// "new", "append" or "template": the names the workbook layer knows.
QString save_mode_name(SaveMode mode);

}  // namespace kestrune
