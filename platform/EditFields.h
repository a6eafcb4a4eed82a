#pragma once
// Text of controls and the broadcast log.

#include <QString>

#include <string_view>

class QPlainTextEdit;
class QWidget;

namespace chat::platform {

// The text of a label, edit field, button, check box or rich edit (as plain text); a null
// string for a control that has no text (list boxes, pictures).
QString ControlText(const QWidget& control);
// Sets that text; false for a control that has no text. A single-line edit with an input
// limit is never cut short: a longer text is refused (false) and the field is unchanged.
bool SetControlText(QWidget& control, const QString& text);

// Appends `text` (code page 950; CR LF and lone CR count as line ends) at the very end of
// the log, wherever the user left the caret or selection, and scrolls the end into view.
// The log is a read-only multi-line edit; the appended text cannot be undone.
void AppendToLog(QPlainTextEdit& log, std::string_view text);
// The same for text that is not Big5 bytes.
void AppendTextToLog(QPlainTextEdit& log, QString text);

}  // namespace chat::platform
