#pragma once
// Search in a transcript (Ctrl+F in the room, talk and viewer windows): a small bar over the
// bottom of the display. Typing searches as you type, without regard to case, across format
// runs and pictures; every match is highlighted and the current one stands out. Enter or F3
// goes to the next match, Shift+Enter or Shift+F3 to the previous one (both wrap), Escape
// closes the bar. Messages that arrive while it is open are searched too.

#include <QPointer>
#include <QTextCursor>
#include <QWidget>

#include <vector>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QTextEdit;

namespace chat {

class TranscriptSearch : public QWidget {
    Q_OBJECT
public:
    // Searches `display`; the bar is a child of `window`, placed over the display's bottom.
    TranscriptSearch(QTextEdit& display, QWidget& window);

    void Open();
    void Close();
    void Next();
    void Previous();
    void SetQuery(const QString& text);

    int matchCount() const { return int(m_matches.size()); }
    int currentMatch() const { return m_current; }  // -1 when none
    QLineEdit* field() const { return m_field; }

    // The window's key filter hands every key press here first; true when the bar took it.
    bool HandleKey(QKeyEvent& event);

private:
    void Refresh(bool keepPlace);
    void ShowCurrent();
    void Highlight();
    void Place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QTextEdit& m_display;
    QLineEdit* m_field;
    QLabel* m_count;
    std::vector<QTextCursor> m_matches;
    int m_current = -1;
    bool m_refreshQueued = false;
};

}  // namespace chat
