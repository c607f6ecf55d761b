// The write-back unit: the apply plan, ExifTool's input and answer, and the report texts.
#pragma once

#include "apply/apply_plan.h"    // IWYU pragma: export
#include "apply/apply_run.h"     // IWYU pragma: export
#include "apply/apply_texts.h"   // IWYU pragma: export
#include "apply/apply_verify.h"  // IWYU pragma: export
