// The text of a workbook failure for the user: a refusal at one of the reading limits in the
// user's language, naming the workbook and the reason.
#pragma once

#include <QString>
#include <exception>

namespace kestrune {

// A refused workbook (xlsx::WorkbookLimitError) as a sentence in the user's language, naming
// `workbook_path`, the user's file that the error's path may be a temporary copy of (empty:
// the error's own path). Any other error of the workbook layer gives its own message, in
// which `read_path`, the temporary copy that was really read, is replaced by `workbook_path`.
QString workbook_failure_text(const std::exception& error, const QString& workbook_path = QString(),
                              const QString& read_path = QString());

}  // namespace kestrune
