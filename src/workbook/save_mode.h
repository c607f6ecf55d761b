// How a save treats the workbook it reads, and the names the workbook layer gives the modes.
#pragma once

#include <QString>

namespace kestrune {

// How a save treats the workbook it reads.
enum class SaveMode {
    new_list,   // a new workbook of the whole table
    append,     // new files added to the user's workbook
    template_,  // a new workbook with exactly the columns of a template
};
// "new", "append" or "template": the names the workbook layer knows.
QString save_mode_name(SaveMode mode);

}  // namespace kestrune
