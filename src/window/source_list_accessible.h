// What a screen reader finds in the list of source folders: one item per folder with its name
// and path, and inside it the folder's remove button.
#pragma once

namespace kestrune {

// Qt's own list interface offers a row's model data but none of the widgets placed in it, so
// the remove buttons would exist for the keyboard only. Installed once; applies to the list
// named "sourceList" and its rows named "sourceRow".
void install_source_list_accessibility();

}  // namespace kestrune
