/*
 * Reads and writes the text of the controls built from templates by testing which Qt widget type
 * each one is, and appends lines to a log edit at its end whatever the user's caret or selection.
 */
#include "EditFields.h"

#include "Big5.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>

namespace chat::platform {

// QLineEdit, QPlainTextEdit, QTextEdit, QLabel and QAbstractButton share no text accessor, so each
// is tried in turn; anything else gives a null string.
QString ControlText(const QWidget& control) {
    if (const auto* edit = qobject_cast<const QLineEdit*>(&control))
        return edit->text();
    if (const auto* edit = qobject_cast<const QPlainTextEdit*>(&control))
        return edit->toPlainText();
    if (const auto* edit = qobject_cast<const QTextEdit*>(&control))
        return edit->toPlainText();
    if (const auto* label = qobject_cast<const QLabel*>(&control))
        return label->text();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    return {};
}

bool SetControlText(QWidget& control, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(&control)) {
        // Refused rather than set, since setText would cut the text to the limit without telling
        // the caller.
        if (text.size() > edit->maxLength())
            return false;
        edit->setText(text);
        return true;
    }
    if (auto* edit = qobject_cast<QPlainTextEdit*>(&control)) {
        edit->setPlainText(text);
        return true;
    }
    if (auto* edit = qobject_cast<QTextEdit*>(&control)) {
        edit->setPlainText(text);
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(&control)) {
        label->setText(text);
        return true;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(&control)) {
        button->setText(text);
        return true;
    }
    return false;
}

void AppendToLog(QPlainTextEdit& log, std::string_view text) {
    AppendTextToLog(log, big5::ToQString(text));
}

void AppendTextToLog(QPlainTextEdit& log, QString line) {
    // CR LF goes first: with lone CR first, "a\r\nb" would become "a\n\nb" instead of "a\nb".
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    line.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A cursor of our own writes at the end, so the user's caret and selection never move
    // the insertion point; the log keeps no undo history.
    log.setUndoRedoEnabled(false);
    // A new cursor on the document, apart from the edit's own.
    QTextCursor end(log.document());
    end.movePosition(QTextCursor::End);
    end.insertText(line);
    // Only after the insert does the edit's cursor move to the end, so that the scroll calls below
    // show the new text.
    log.moveCursor(QTextCursor::End);
    log.ensureCursorVisible();
    log.verticalScrollBar()->setValue(log.verticalScrollBar()->maximum());
}

}  // namespace chat::platform
