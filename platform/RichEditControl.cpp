#include "RichEditControl.h"

#include "Big5.h"
#include "PictureStore.h"
#include "RichEditPictures.h"
#include "RichEditRtf.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>

#include <cmath>

namespace chat {

namespace {

const QString kRtfMime = QStringLiteral("text/rtf");

// Runs `change` (a sink's Flush, one edit of the document) so that it leaves no undo step
// behind.
template <typename Change> void WithoutUndo(QTextDocument* document, Change change) {
    const bool undo = document->isUndoRedoEnabled();
    document->setUndoRedoEnabled(false);
    change();
    document->setUndoRedoEnabled(undo);
}

// A document of more characters than this is laid out a slice at a time (smaller ones take
// Qt's first few lazy steps, which are short).
constexpr int kSlicedLayoutChars = 16000;
// One slice: steps of this many characters (a few milliseconds each for short paragraphs
// with pictures), for about this long.
constexpr int kLayoutStepChars = 2000;
constexpr qint64 kLayoutSliceMs = 15;

// Holds back the timer events of a document layout: Qt's lazy layout steps and its
// size-changed notice, while the control lays the document out itself.
class LayoutTimerHold : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        return event->type() == QEvent::Timer || QObject::eventFilter(watched, event);
    }
};

}  // namespace

RichEditControl::RichEditControl(QWidget* parent, PictureStore* store)
    : QTextEdit(parent), m_store(store ? *store : PictureStore::Shared()),
      m_pictureHandler(new RichEditPictureHandler(m_store, this)) {
    // Paragraphs run left to right, as RTF has them unless it says otherwise (no document
    // here says otherwise). Left to Qt, each paragraph would take its direction from its
    // first strong character: a message that starts in Hebrew would be set flush right, and
    // Qt would look for that character on every layout and paint of every paragraph.
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(Qt::LeftToRight);
    document()->setDefaultTextOption(option);
    InstallDocument(NewDocument());
    document()->setUndoRedoEnabled(true);
    // A line brought to the top by ScrollLines stays there when the range is adjusted, until
    // anything else scrolls (the user, the caret).
    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this] { ApplyPinnedLine(); });
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        if (!m_pinning)
            m_pinnedLine = -1;
    });
}

RichEditControl::~RichEditControl() = default;

// --- RTF ---------------------------------------------------------------------------------

std::string RichEditControl::ReadRtf() const {
    return WriteDocumentRtf(*document());
}

void RichEditControl::LoadRtf(std::string_view rtf) {
    BeginRtf();
    AppendRtf(rtf);
    m_reader->Finish();
    m_sink->Flush();
    EndRtf();
    m_reader.reset();
    m_sink.reset();
}

QTextDocument* RichEditControl::NewDocument() const {
    const QTextDocument* old = document();
    auto* fresh = new QTextDocument(const_cast<RichEditControl*>(this));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDocumentMargin(old->documentMargin());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setIndentWidth(old->indentWidth());
    fresh->setDefaultStyleSheet(old->defaultStyleSheet());
    fresh->setUseDesignMetrics(old->useDesignMetrics());
    fresh->setMaximumBlockCount(old->maximumBlockCount());
    // The page of a text edit: as wide as the view, endlessly high. A document installed with
    // it is laid out lazily, a step at a time from the event loop; without it, installing
    // lays out the whole document at once.
    fresh->setPageSize(old->pageSize());
    fresh->setUndoRedoEnabled(false);
    return fresh;
}

void RichEditControl::InstallDocument(QTextDocument* fresh) {
    const bool undo = document()->isUndoRedoEnabled();
    QPointer<QTextDocument> old = document();
    if (m_selectionHidden)
        m_hiddenCursor = QTextCursor(fresh);
    setDocument(fresh);
    fresh->setUndoRedoEnabled(undo);
    fresh->documentLayout()->registerHandler(QTextFormat::ImageObject, m_pictureHandler);
    if (old && old->parent() == this)
        delete old.data();
    StartSlicedLayout();
}

void RichEditControl::StartSlicedLayout() {
    EndSlicedLayout();
    QTextDocument* shown = document();
    if (shown->characterCount() <= kSlicedLayoutChars)
        return;
    m_layingOut = shown;
    m_laidOutTo = 0;
    m_layoutHold = new LayoutTimerHold(shown->documentLayout());
    shown->documentLayout()->installEventFilter(m_layoutHold);
    if (!m_layoutTimer) {
        m_layoutTimer = new QTimer(this);
        connect(m_layoutTimer, &QTimer::timeout, this, &RichEditControl::LayOutSlice);
    }
    m_layoutTimer->start(0);
}

void RichEditControl::LayOutSlice() {
    QTextDocument* shown = m_layingOut;
    if (!shown || shown != document()) {
        EndSlicedLayout();
        return;
    }
    QAbstractTextDocumentLayout* layout = shown->documentLayout();
    QElapsedTimer clock;
    clock.start();
    const int end = shown->characterCount() - 1;
    // The layout of a block lays out everything in front of it that is not yet laid out
    // (and no more than that block, in the lazy state).
    while (m_laidOutTo < end && clock.elapsed() < kLayoutSliceMs) {
        m_laidOutTo = std::min(end, m_laidOutTo + kLayoutStepChars);
        layout->blockBoundingRect(shown->findBlock(m_laidOutTo));
    }
    // The scroll bar follows the part laid out so far; the control reads the size itself.
    const QRectF last = layout->blockBoundingRect(shown->findBlock(m_laidOutTo));
    emit layout->documentSizeChanged(QSizeF(last.right(), last.bottom()));
    if (m_laidOutTo >= end)
        EndSlicedLayout();
}

void RichEditControl::EndSlicedLayout() {
    if (m_layoutTimer)
        m_layoutTimer->stop();
    // The layout's own timers run again: with nothing left to lay out they only report the
    // final size.
    delete m_layoutHold.data();
    m_layingOut = nullptr;
}

void RichEditControl::StartReader(QTextDocument& document, int position) {
    m_sink = std::make_unique<RichEditRtfSink>(document, position, m_store);
    m_sink->SetMaxBlockLength(kMaxShownBlockLength);
    m_sink->pictureShown = [this](const Picture* picture) {
        Watch(picture);
    };
    m_reader = std::make_unique<rtf::RtfReader>(*m_sink);
}

void RichEditControl::BeginRtf() {
    m_pinnedLine = -1;  // a new content starts at its top
    m_reader.reset();
    m_sink.reset();
    delete m_building;
    // Built in a document that no layout and no view watches: every insertion into the
    // shown document would be laid out and repainted at once, which for a large file with
    // many pictures costs minutes and flickers. Installed by EndRtf, it is laid out a slice
    // at a time, the visible part first. No text cursor is made on it before then: the sink
    // inserts without one, and every insertion into a document that has had a cursor costs
    // far more.
    m_building = NewDocument();
    StartReader(*m_building, 0);
}

void RichEditControl::EndRtf() {
    if (!m_building)
        return;
    QTextDocument* built = m_building;
    m_building = nullptr;
    InstallDocument(built);
}

QTextDocument* RichEditControl::TargetDocument() const {
    return m_building ? m_building.data() : document();
}

void RichEditControl::AppendRtf(std::string_view rtf) {
    if (!m_reader) {
        // Reading goes on at the end of whatever the control holds.
        StartReader(*document(), 0);
    }
    m_sink->MoveToEnd();
    WithoutUndo(TargetDocument(), [&] {
        m_reader->Feed(rtf);
        m_sink->Flush();
    });
}

bool RichEditControl::ReplaceColorTable(std::string_view line) {
    return m_reader && m_reader->ReplaceColorTable(line);
}

bool RichEditControl::AppendPicture(std::string_view name, const QString& path, QString* error) {
    const Picture* picture = m_store.Load(name, path, error);
    if (!picture)
        return false;
    if (!m_reader)
        AppendRtf({});
    m_sink->OverrideNextPicture(picture);
    bool added = false;
    m_sink->MoveToEnd();
    WithoutUndo(TargetDocument(), [&] {
        added = m_reader->InsertPicture(name);
        m_sink->Flush();
    });
    if (!added) {
        m_sink->OverrideNextPicture(nullptr);
        if (error)
            *error = QStringLiteral("the document is inside a group that shows no text");
        return false;
    }
    Watch(picture);
    return true;
}

bool RichEditControl::AppendPlaceholder(std::string_view name) {
    if (!rtf::IsValidPictureName(name))
        return false;
    if (!m_reader)
        AppendRtf({});
    m_sink->OverrideNextPicture(nullptr);
    bool added = false;
    m_sink->MoveToEnd();
    WithoutUndo(TargetDocument(), [&] {
        added = m_reader->InsertPicture(name);
        m_sink->Flush();
    });
    return added;
}

// --- Character format --------------------------------------------------------------------

RichEditCharFormat RichEditControl::SelectionCharFormat() const {
    const QColor text = palette().color(QPalette::Text);
    auto describe = [&](const QTextCharFormat& qf) {
        const rtf::CharFormat f = FromQtFormat(qf);
        RichEditCharFormat out;
        out.mask = RichEditCharFormat::kBold | RichEditCharFormat::kItalic |
                   RichEditCharFormat::kUnderline | RichEditCharFormat::kColor |
                   RichEditCharFormat::kAutoColor;
        out.bold = f.bold;
        out.italic = f.italic;
        out.underline = f.underline;
        out.autoColor = !f.color;
        out.color =
            f.color ? QColor(rtf::Red(*f.color), rtf::Green(*f.color), rtf::Blue(*f.color)) : text;
        return out;
    };
    const QTextCursor cursor = ActiveCursor();
    if (!cursor.hasSelection())
        return describe(cursor.charFormat());

    const int start = cursor.selectionStart(), end = cursor.selectionEnd();
    std::optional<RichEditCharFormat> result;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() >= end || fragment.position() + fragment.length() <= start)
                continue;
            const RichEditCharFormat f = describe(fragment.charFormat());
            if (!result) {
                result = f;
                continue;
            }
            if (f.bold != result->bold)
                result->mask &= ~RichEditCharFormat::kBold;
            if (f.italic != result->italic)
                result->mask &= ~RichEditCharFormat::kItalic;
            if (f.underline != result->underline)
                result->mask &= ~RichEditCharFormat::kUnderline;
            if (f.autoColor != result->autoColor)
                result->mask &= ~(RichEditCharFormat::kAutoColor | RichEditCharFormat::kColor);
            else if (f.color != result->color)
                result->mask &= ~RichEditCharFormat::kColor;
        }
    }
    // A selection of paragraph breaks only: the format of the text typed there.
    return result ? *result : describe(cursor.charFormat());
}

void RichEditControl::SetSelectionCharFormat(const RichEditCharFormat& format) {
    const QColor shown = palette().color(QPalette::Text);
    auto modify = [&](QTextCharFormat& qf) {
        if (format.mask & RichEditCharFormat::kBold) {
            if (format.bold)
                qf.setFontWeight(QFont::Bold);
            else
                qf.clearProperty(QTextFormat::FontWeight);
        }
        if (format.mask & RichEditCharFormat::kItalic) {
            if (format.italic)
                qf.setFontItalic(true);
            else
                qf.clearProperty(QTextFormat::FontItalic);
        }
        if (format.mask & RichEditCharFormat::kUnderline) {
            if (format.underline) {
                qf.setFontUnderline(true);
            } else {
                qf.clearProperty(QTextFormat::TextUnderlineStyle);
                qf.clearProperty(QTextFormat::FontUnderline);
            }
        }
        if (format.mask & RichEditCharFormat::kColor) {
            if (format.autoColor)
                qf.clearForeground();
            else
                qf.setForeground(format.color);
        } else if (format.mask & RichEditCharFormat::kAutoColor) {
            if (format.autoColor)
                qf.clearForeground();
            else if (!FromQtFormat(qf).color)
                qf.setForeground(shown);
        }
    };

    QTextCursor cursor = ActiveCursor();
    if (!cursor.hasSelection()) {
        // Only the attributes we keep: a picture's format must not reach typed text.
        QTextCharFormat qf = ToQtFormat(FromQtFormat(cursor.charFormat()));
        modify(qf);
        cursor.setCharFormat(qf);
        SetActiveCursor(cursor);
        if (!m_selectionHidden)
            setCurrentCharFormat(qf);
        return;
    }
    // Fragment by fragment, since clearing a property cannot be expressed as a merge.
    const int start = cursor.selectionStart(), end = cursor.selectionEnd();
    std::vector<std::pair<std::pair<int, int>, QTextCharFormat>> pieces;
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const int a = std::max(start, fragment.position());
            const int b = std::min(end, fragment.position() + fragment.length());
            if (a < b)
                pieces.push_back({{a, b}, fragment.charFormat()});
        }
    }
    QTextCursor edit(document());
    edit.beginEditBlock();
    for (auto& [range, qf] : pieces) {
        modify(qf);
        edit.setPosition(range.first);
        edit.setPosition(range.second, QTextCursor::KeepAnchor);
        edit.setCharFormat(qf);
    }
    edit.endEditBlock();
}

// --- Find and selection ------------------------------------------------------------------

int RichEditControl::Find(const QString& text) const {
    if (text.isEmpty())
        return -1;
    const QTextCursor found = document()->find(text, 0, QTextDocument::FindCaseSensitively);
    return found.isNull() ? -1 : found.selectionStart();
}

int RichEditControl::Find(std::string_view big5) const {
    return Find(big5::ToQString(big5));
}

QTextCursor RichEditControl::ActiveCursor() const {
    return m_selectionHidden ? m_hiddenCursor : textCursor();
}

void RichEditControl::SetActiveCursor(const QTextCursor& cursor) {
    if (!m_selectionHidden) {
        setTextCursor(cursor);
        return;
    }
    m_hiddenCursor = cursor;
    QTextCursor caret = cursor;
    caret.clearSelection();
    setTextCursor(caret);
}

void RichEditControl::SetSelection(int start, int end) {
    QTextCursor cursor = ActiveCursor();
    if (start < 0) {
        cursor.clearSelection();
    } else {
        const int last = document()->characterCount() - 1;
        start = std::min(start, last);
        end = end < 0 || end > last ? last : end;
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
    }
    SetActiveCursor(cursor);
}

std::pair<int, int> RichEditControl::Selection() const {
    const QTextCursor cursor = ActiveCursor();
    return {cursor.selectionStart(), cursor.selectionEnd()};
}

void RichEditControl::HideSelection(bool hide) {
    if (hide == m_selectionHidden)
        return;
    if (hide) {
        m_hiddenCursor = textCursor();
        m_selectionHidden = true;
        SetActiveCursor(m_hiddenCursor);
    } else {
        // Showing the selection again does not move the view to it.
        const int vertical = verticalScrollBar()->value();
        const int horizontal = horizontalScrollBar()->value();
        m_selectionHidden = false;
        setTextCursor(m_hiddenCursor);
        verticalScrollBar()->setValue(vertical);
        horizontalScrollBar()->setValue(horizontal);
    }
}

void RichEditControl::DeleteSelection() {
    QTextCursor cursor = ActiveCursor();
    cursor.removeSelectedText();
    SetActiveCursor(cursor);
}

void RichEditControl::ReplaceSelection(const QString& text) {
    QTextCursor cursor = ActiveCursor();
    cursor.insertText(text, ToQtFormat(FromQtFormat(cursor.charFormat())));
    SetActiveCursor(cursor);
}

// --- Lines -------------------------------------------------------------------------------

int RichEditControl::LineCount() const {
    document()->pageCount();  // finishes the layout that runs lazily after a large load
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout()->lineCount());
    return lines;
}

int RichEditControl::FirstVisibleLine() const {
    document()->pageCount();
    const qreal top = verticalScrollBar()->value();
    const QAbstractTextDocumentLayout* layout = document()->documentLayout();
    // The hit test finds the block quickly but may land one block early on a boundary.
    QTextBlock block = cursorForPosition(QPoint(0, 0)).block();
    while (block.next().isValid() && layout->blockBoundingRect(block).bottom() <= top)
        block = block.next();
    while (block.previous().isValid() && layout->blockBoundingRect(block).top() > top)
        block = block.previous();
    int lines = 0;
    for (QTextBlock b = document()->begin(); b.isValid() && b != block; b = b.next())
        lines += std::max(1, b.layout()->lineCount());
    const qreal blockTop = layout->blockBoundingRect(block).top();
    const QTextLayout* text = block.layout();
    for (int i = 0; i < text->lineCount(); ++i) {
        const QTextLine line = text->lineAt(i);
        if (blockTop + line.y() + line.height() > top)
            return lines + i;
    }
    return lines;
}

void RichEditControl::ScrollLines(int lines) {
    // Any line up to the last may come to the top, even when that leaves room below the
    // text: "the last n lines at the top" holds however tall the control is. The scroll bar's range
    // is widened for it, and again whenever the control adjusts the range (text added at the end, a
    // resize), until anything else scrolls or the content is replaced.
    m_pinnedLine = std::clamp(FirstVisibleLine() + lines, 0, std::max(0, LineCount() - 1));
    m_pinnedFromEnd = 0;
    m_pinnedTop = LineTop(m_pinnedLine);
    ApplyPinnedLine();
}

int RichEditControl::LineTop(int line) const {
    int seen = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        const int count = std::max(1, block.layout()->lineCount());
        if (line < seen + count) {
            const QRectF rect = document()->documentLayout()->blockBoundingRect(block);
            const QTextLine text = block.layout()->lineAt(line - seen);
            return line == 0 ? 0 : int(std::ceil(rect.top() + (text.isValid() ? text.y() : 0)));
        }
        seen += count;
    }
    return 0;
}

void RichEditControl::ApplyPinnedLine() {
    // Text is only ever added below the pinned line, so its place stays as it was; this runs
    // on every range change and must not count lines.
    if (m_pinnedLine < 0 || m_pinning)
        return;
    m_pinning = true;
    QScrollBar* bar = verticalScrollBar();
    if (m_pinnedTop > bar->maximum())
        bar->setMaximum(m_pinnedTop);
    bar->setValue(m_pinnedTop);
    m_pinning = false;
}

void RichEditControl::resizeEvent(QResizeEvent* event) {
    QTextEdit::resizeEvent(event);
    if (m_pinnedLine < 0)
        return;
    // The text wraps anew: the pinned line has another place now.
    m_pinnedTop = m_pinnedFromEnd > 0
                      ? TopFromEnd(m_pinnedFromEnd)
                      : LineTop(std::min(m_pinnedLine, std::max(0, LineCount() - 1)));
    ApplyPinnedLine();
}

int RichEditControl::TopFromEnd(int linesFromEnd) const {
    int remaining = std::max(1, linesFromEnd);
    for (QTextBlock block = document()->lastBlock(); block.isValid(); block = block.previous()) {
        const int count = std::max(1, block.layout()->lineCount());
        if (remaining <= count) {
            if (!block.previous().isValid() && count == remaining)
                return 0;  // the very first line
            const QTextLine line = block.layout()->lineAt(count - remaining);
            const QRectF rect = document()->documentLayout()->blockBoundingRect(block);
            return int(std::ceil(rect.top() + (line.isValid() ? line.y() : 0)));
        }
        remaining -= count;
    }
    return 0;  // fewer lines than that: the top
}

void RichEditControl::ScrollToLinesFromEnd(int linesFromEnd) {
    document()->pageCount();  // lays out what is new
    m_pinnedLine = 0;
    m_pinnedFromEnd = std::max(1, linesFromEnd);
    m_pinnedTop = TopFromEnd(m_pinnedFromEnd);
    ApplyPinnedLine();
}

void RichEditControl::ScrollCaretIntoView() {
    ensureCursorVisible();
}

// --- Pictures ----------------------------------------------------------------------------

void RichEditControl::InsertObject(std::string_view name, const Picture* picture) {
    QTextCursor cursor = ActiveCursor();
    const rtf::CharFormat format = FromQtFormat(cursor.charFormat());
    cursor.insertImage(PictureFormat(name, picture, format));
    SetActiveCursor(cursor);
    if (picture)
        Watch(picture);
}

bool RichEditControl::InsertPicture(std::string_view name, const QString& path, QString* error) {
    const Picture* picture = m_store.Load(name, path, error);
    if (!picture)
        return false;
    InsertObject(name, picture);
    return true;
}

bool RichEditControl::InsertPlaceholder(std::string_view name) {
    if (!rtf::IsValidPictureName(name))
        return false;
    InsertObject(name, nullptr);
    return true;
}

void RichEditControl::Watch(const Picture* picture) {
    if (picture->frameCount() < 2 || m_watched.contains(picture))
        return;
    m_watched.insert(picture);
    connect(picture, &Picture::frameChanged, this, [this, picture] { OnPictureFrame(picture); });
}

void RichEditControl::OnPictureFrame(const Picture* picture) {
    // Repaint only the visible lines that show this picture; nothing is laid out again.
    if (!isVisible())
        return;
    const QString name = QString::fromStdString(picture->name());
    const int scroll = verticalScrollBar()->value();
    const int height = viewport()->height();
    QAbstractTextDocumentLayout* layout = document()->documentLayout();
    for (QTextBlock block = cursorForPosition(QPoint(0, 0)).block(); block.isValid();
         block = block.next()) {
        const QRectF rect = layout->blockBoundingRect(block);
        if (rect.top() - scroll > height)
            break;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat qf = fragment.charFormat();
            if (!qf.isImageFormat() || qf.boolProperty(kPlaceholderProperty) ||
                qf.toImageFormat().name() != name)
                continue;
            for (int i = 0; i < fragment.length(); ++i) {
                const QTextLine line =
                    block.layout()->lineForTextPosition(fragment.position() + i - block.position());
                if (!line.isValid())
                    continue;
                const QRectF area(0, rect.top() + line.y() - scroll, viewport()->width(),
                                  line.height());
                viewport()->update(area.toAlignedRect());
            }
        }
    }
}

// --- Clipboard and drops -----------------------------------------------------------------

bool RichEditControl::canInsertFromMimeData(const QMimeData* source) const {
    return source->hasFormat(kRtfMime) || source->hasHtml() || source->hasText();
}

QMimeData* RichEditControl::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    const std::string rtf =
        WriteDocumentRtf(*document(), cursor.selectionStart(), cursor.selectionEnd());
    data->setData(kRtfMime, QByteArray(rtf.data(), qsizetype(rtf.size())));
    QString text = cursor.selection().toPlainText();
    text.remove(QChar::ObjectReplacementCharacter);
    data->setText(text);
    return data;
}

void RichEditControl::InsertRtfAt(QTextCursor& cursor, std::string_view rtf) {
    RichEditRtfSink sink(*cursor.document(), cursor.position(), m_store);
    sink.pictureShown = [this](const Picture* picture) {
        Watch(picture);
    };
    rtf::RtfReader reader(sink);
    reader.Feed(rtf);
    reader.Finish();
    sink.Flush();
    cursor.setPosition(sink.position());
}

void RichEditControl::InsertForeignDocument(QTextCursor& cursor, const QTextDocument& foreign) {
    // Text with bold, italic, underline and colour only; pictures and everything else of the
    // foreign document stay out.
    for (QTextBlock block = foreign.begin(); block.isValid(); block = block.next()) {
        if (block != foreign.begin())
            cursor.insertBlock();
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.charFormat().isImageFormat())
                continue;
            QString text = fragment.text();
            text.remove(QChar::ObjectReplacementCharacter);
            cursor.insertText(text, ToQtFormat(FromQtFormat(fragment.charFormat())));
        }
    }
}

void RichEditControl::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly())
        return;
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    if (source->hasFormat(kRtfMime)) {
        const QByteArray rtf = source->data(kRtfMime);
        InsertRtfAt(cursor, std::string_view(rtf.constData(), std::size_t(rtf.size())));
    } else if (source->hasHtml()) {
        QTextDocument foreign;
        foreign.setHtml(source->html());
        InsertForeignDocument(cursor, foreign);
    } else if (source->hasText()) {
        QString text = source->text();
        text.remove(QChar::ObjectReplacementCharacter);
        cursor.insertText(text, ToQtFormat(FromQtFormat(cursor.charFormat())));
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

}  // namespace chat
