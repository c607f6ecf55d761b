// Inline help messages: how a catalogue text becomes rich text and how tall its dialog opens.
#pragma once

#include <QString>

namespace kestrune {

// True when `text` carries paragraph, list, heading or emphasis markup of its own.
bool is_rich_inline_help(const QString& text);

// The message as rich text: markup is used as it is; a plain text becomes one paragraph per
// block between empty lines, its characters escaped and its line breaks kept.
QString inline_help_html(const QString& text);

// The height its dialog opens with: a fixed height for rich text, else one that grows with the
// length of the text, or to `needed` (the height that shows the laid-out text whole) when that
// is more, within bounds.
int inline_help_dialog_height(const QString& text, int needed = 0);

}  // namespace kestrune
