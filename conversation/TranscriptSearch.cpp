/*
 * A search bar laid over a QTextEdit. Each change of the query or of the document reruns a find
 * over the whole document, keeps every match as a cursor and paints them all as extra selections,
 * with the current one darker. Refresh rebuilds the match list and picks the current match. Next
 * and Previous only move the index, then call ShowCurrent and Highlight. An event filter on the
 * display keeps the bar pinned to its bottom right. Close drops the matches and the highlights, so
 * a hidden bar leaves nothing painted.
 */
#include "TranscriptSearch.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>

namespace chat {

TranscriptSearch::TranscriptSearch(QTextEdit& display, QWidget& window)
    : QWidget(&window), m_display(display), m_field(new QLineEdit(this)),
      m_count(new QLabel(this)) {
    setAutoFillBackground(true);
    setObjectName("transcriptSearch");
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->setSpacing(3);
    m_field->setPlaceholderText(QString::fromUtf8("尋找"));
    m_field->setClearButtonEnabled(true);
    layout->addWidget(m_field, 1);
    layout->addWidget(m_count);
    const auto button = [&](const QString& text, const QString& tip,
                            void (TranscriptSearch::*slot)()) {
        auto* b = new QToolButton(this);
        b->setText(text);
        b->setToolTip(tip);
        b->setAutoRaise(true);
        b->setFocusPolicy(Qt::NoFocus);
        connect(b, &QToolButton::clicked, this, slot);
        layout->addWidget(b);
    };
    button(QString::fromUtf8("▲"), QString::fromUtf8("上一個 (Shift+F3)"),
           &TranscriptSearch::Previous);
    button(QString::fromUtf8("▼"), QString::fromUtf8("下一個 (F3)"), &TranscriptSearch::Next);
    button(QString::fromUtf8("✕"), QString::fromUtf8("關閉 (Esc)"), &TranscriptSearch::Close);
    connect(m_field, &QLineEdit::textChanged, this, [this] { Refresh(false); });
    // New messages (and a newly loaded document) are searched while the bar is open.
    connect(&m_display, &QTextEdit::textChanged, this, [this] {
        if (!isVisible() || m_refreshQueued)
            return;
        m_refreshQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_refreshQueued = false;
            Refresh(true);
        });
    });
    m_display.installEventFilter(this);
    hide();
}

bool TranscriptSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_display && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        Place();
    return QWidget::eventFilter(watched, event);
}

void TranscriptSearch::Place() {
    const QRect area(m_display.mapTo(parentWidget(), QPoint(0, 0)), m_display.size());
    // At the bottom right of the text, clear of the scroll bar.
    const int width = std::min(300, area.width() - 22);
    const int height = sizeHint().height();
    setGeometry(std::max(area.left() + 2, area.right() - 18 - width), area.bottom() - height - 2,
                width, height);
}

void TranscriptSearch::Open() {
    Place();
    show();
    raise();
    m_field->setFocus();
    m_field->selectAll();
    Refresh(true);
}

void TranscriptSearch::Close() {
    hide();
    m_matches.clear();
    m_current = -1;
    m_display.setExtraSelections({});
    if (QWidget* window = parentWidget())
        window->setFocus();
}

void TranscriptSearch::SetQuery(const QString& text) {
    m_field->setText(text);
}

void TranscriptSearch::Refresh(bool keepPlace) {
    // This must be read before the list is cleared. It is the current match's start or, with none,
    // the display cursor's, so a new query starts where the reader stands.
    const int previousStart = m_current >= 0 ? m_matches[std::size_t(m_current)].selectionStart()
                                             : m_display.textCursor().selectionStart();
    m_matches.clear();
    m_current = -1;
    const QString query = m_field->text();
    if (!query.isEmpty()) {
        QTextDocument* document = m_display.document();
        QTextCursor found = document->find(query, 0);
        while (!found.isNull()) {
            m_matches.push_back(found);
            // Searching on from the last match's cursor continues after its end, so matches never
            // overlap; a null cursor ends the loop.
            found = document->find(query, found);
        }
    }
    if (!m_matches.empty()) {
        // The first match at or after where the search stood, else the first one.
        m_current = 0;
        for (std::size_t i = 0; i < m_matches.size(); ++i) {
            // With matches at 10, 40 and 80 and previousStart 45, the current becomes index 2.
            // With previousStart 90 none qualifies and it stays at 0.
            if (m_matches[i].selectionStart() >= previousStart) {
                m_current = int(i);
                break;
            }
        }
        // A refresh from typing scrolls to the chosen match. One from new messages or Open leaves
        // the view where it is, unless there was no earlier position.
        if (!keepPlace || previousStart < 0)
            ShowCurrent();
    }
    Highlight();
}

void TranscriptSearch::ShowCurrent() {
    if (m_current < 0)
        return;
    QTextCursor at = m_matches[std::size_t(m_current)];
    // The cursor is collapsed to the match's end so the display shows no selection of its own; the
    // colour comes only from the extra selections.
    at.setPosition(at.selectionEnd());
    m_display.setTextCursor(at);
    m_display.ensureCursorVisible();
}

void TranscriptSearch::Highlight() {
    QList<QTextEdit::ExtraSelection> selections;
    for (std::size_t i = 0; i < m_matches.size(); ++i) {
        QTextEdit::ExtraSelection selection;
        selection.cursor = m_matches[i];
        selection.format.setBackground(int(i) == m_current ? QColor(255, 150, 50)
                                                           : QColor(255, 235, 120));
        selections.append(selection);
    }
    m_display.setExtraSelections(selections);
    m_count->setText(m_field->text().isEmpty() ? QString()
                     : m_matches.empty()
                         ? QString::fromUtf8("無")
                         : QString("%1/%2").arg(m_current + 1).arg(m_matches.size()));
}

void TranscriptSearch::Next() {
    if (m_matches.empty())
        return;
    // With 3 matches, Next from index 2 wraps to 0.
    m_current = (m_current + 1) % int(m_matches.size());
    ShowCurrent();
    Highlight();
}

void TranscriptSearch::Previous() {
    if (m_matches.empty())
        return;
    // Adding the size first keeps the operand non-negative: Previous from index 0 gives (0 + 3 -
    // 1) % 3 = 2.
    m_current = (m_current + int(m_matches.size()) - 1) % int(m_matches.size());
    ShowCurrent();
    Highlight();
}

bool TranscriptSearch::HandleKey(QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress)
        return false;
    // Ctrl+F is taken even while the bar is hidden; F3 only while it is shown. Enter and Escape
    // only count while the field has focus, otherwise they are left to the window.
    if (event.matches(QKeySequence::Find)) {
        Open();
        return true;
    }
    if (!isVisible())
        return false;
    const bool back = event.modifiers() & Qt::ShiftModifier;
    if (event.key() == Qt::Key_F3) {
        back ? Previous() : Next();
        return true;
    }
    if (!m_field->hasFocus())
        return false;
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        back ? Previous() : Next();
        return true;
    case Qt::Key_Escape:
        Close();
        return true;
    default:
        return false;
    }
}

}  // namespace chat
