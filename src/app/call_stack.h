// Call stacks for the failure log: where an exception was thrown, or where the program is now.
#pragma once

#include <QString>

namespace kestrune {

// The stack, one frame a line, where the exception now being handled on this thread was thrown.
// Call it inside the catch block. `object` is the caught exception object when the handler has
// it (null: matched by type alone). Empty when that throw was not noted: it came from a shared
// library, was rethrown from another thread, or the platform does not follow throws.
QString throw_site_call_stack(const void* object);

// The stack of the caller, one frame a line.
QString current_call_stack();

}  // namespace kestrune
