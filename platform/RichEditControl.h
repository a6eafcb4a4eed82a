#pragma once
// The rich edit control of the conversation windows (input box and transcript display): a
// QTextEdit that reads and writes the RTF shape of the rich-text layer, loads transcripts
// incrementally, and shows emoticon pictures.

#include "RtfReader.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTextCursor>
#include <QTextEdit>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

class QTimer;

namespace chat {

class Picture;
class PictureStore;
class RichEditPictureHandler;
class RichEditRtfSink;

// Character format of a selection. `mask` tells which attributes are uniform over the
// selection when read (an attribute that is not reports the first character's value), and
// which attributes to change when applied.
struct RichEditCharFormat {
    enum : unsigned {
        kBold = 1,
        kItalic = 2,
        kUnderline = 4,
        // The colour: every character automatic, or every one the same explicit colour.
        kColor = 8,
        // Whether the colour is automatic: the same for every character.
        kAutoColor = 16,
    };
    unsigned mask = 0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool autoColor = true;
    // The colour shown: for automatic colour the control's text colour.
    QColor color;
};

class RichEditControl : public QTextEdit {
    Q_OBJECT
public:
    // Pictures come from `store`, by default PictureStore::Shared(). A picture named in RTF
    // (LoadRtf, AppendRtf, a paste) is drawn from the store's picture of that name, or as a
    // placeholder when nothing was loaded under it; no file is ever opened for such a name.
    explicit RichEditControl(QWidget* parent = nullptr, PictureStore* store = nullptr);
    ~RichEditControl() override;

    // --- RTF ---------------------------------------------------------------------------
    // The whole content as one RTF document (see RtfWriter.cpp for the exact shape).
    std::string ReadRtf() const;
    // Replaces the whole content. Undo history is cleared, not extended.
    void LoadRtf(std::string_view rtf);

    // LoadRtf and EndRtf put a new QTextDocument into the control: connect to the control's
    // signals rather than to a document's.
    //
    // Incremental loading for transcripts. BeginRtf starts a new content and a new reader;
    // AppendRtf reads more of the same document at its end, continuing the reader's state
    // (groups, format, colour table), without touching earlier content. What is read between
    // BeginRtf and EndRtf is built aside, in a document nobody shows, and EndRtf puts it into
    // the control in one step; appends after EndRtf go straight into the shown content.
    // After any sequence of appends the content equals LoadRtf of the concatenated text,
    // except that a final "\par" stays pending until something follows it (so a caller may
    // stop in front of the document's final "\par }").
    void BeginRtf();
    void EndRtf();
    void AppendRtf(std::string_view rtf);
    // Replaces the colour table of the incremental reader (a document's colour table line);
    // false when `line` holds none.
    bool ReplaceColorTable(std::string_view line);
    // Adds a picture at the end, in the reader's current format, as if a picture group had
    // been read there. False (nothing added, message in `error`) when it cannot be loaded.
    bool AppendPicture(std::string_view name, const QString& path, QString* error = nullptr);
    // Adds a placeholder for the picture `name` at the end (false for an unusable name).
    bool AppendPlaceholder(std::string_view name);

    // --- Character format ----------------------------------------------------------------
    RichEditCharFormat SelectionCharFormat() const;
    // Applies the attributes in format.mask to the selection; with an empty selection they
    // become the format of the next typed text. kColor sets automatic or the given colour;
    // kAutoColor alone with autoColor false makes automatic colour explicit as shown.
    void SetSelectionCharFormat(const RichEditCharFormat& format);

    // --- Find and selection ----------------------------------------------------------------
    // Position of the first occurrence (match case) in the whole text, or -1.
    int Find(const QString& text) const;
    int Find(std::string_view big5) const;
    // (0, -1) selects everything; (-1, 0) removes the selection and keeps the caret.
    // Positions count characters; each paragraph break and each picture is one.
    void SetSelection(int start, int end);
    std::pair<int, int> Selection() const;
    // A hidden selection is still the selection of every operation here; it is not shown.
    void HideSelection(bool hide);
    void DeleteSelection();
    void ReplaceSelection(const QString& text);

    // --- Lines -----------------------------------------------------------------------------
    // Lines as laid out on screen (a wrapped paragraph has several).
    int LineCount() const;
    int FirstVisibleLine() const;
    // Scrolls by `lines` (negative: up). Any line up to the last may end up at the top,
    // leaving room below the text, so that "the last n lines at the top" holds however
    // tall the control is.
    void ScrollLines(int lines);
    // Scrolls so that the first visible line is `linesFromEnd` lines above the end (or the
    // top line): what ScrollLines(LineCount() - FirstVisibleLine() - linesFromEnd) does,
    // but it looks only at the lines it walks back over, so it costs the same at the end
    // of a long transcript as of a short one.
    void ScrollToLinesFromEnd(int linesFromEnd);
    void ScrollCaretIntoView();

    // --- Pictures --------------------------------------------------------------------------
    // Inserts the picture file `path` under the file name `name` at the caret, replacing the
    // selection. False (nothing changed, message in `error`) when the name is unusable or the
    // file is missing, not a picture, damaged or too large.
    bool InsertPicture(std::string_view name, const QString& path, QString* error = nullptr);
    // Inserts a placeholder that keeps the name `name` (false for an unusable name).
    bool InsertPlaceholder(std::string_view name);

protected:
    // The document being built between BeginRtf and EndRtf, else the one shown: where
    // AppendRtf, AppendPicture and AppendPlaceholder add.
    QTextDocument* TargetDocument() const;

    void resizeEvent(QResizeEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // What LoadRtf and AppendRtf read is shown in paragraphs of at most this many characters
    // (see RichEditRtfSink::SetMaxBlockLength); a paste is taken as it is.
    static constexpr int kMaxShownBlockLength = 16384;

    QTextDocument* NewDocument() const;
    void InstallDocument(QTextDocument* fresh);
    void StartReader(QTextDocument& document, int position);
    QTextCursor ActiveCursor() const;
    void SetActiveCursor(const QTextCursor& cursor);
    void InsertObject(std::string_view name, const Picture* picture);
    void Watch(const Picture* picture);
    void OnPictureFrame(const Picture* picture);
    void InsertRtfAt(QTextCursor& cursor, std::string_view rtf);
    void InsertForeignDocument(QTextCursor& cursor, const QTextDocument& foreign);
    int LineTop(int line) const;
    // The top of the line `linesFromEnd` lines above the end, walking back from the end.
    int TopFromEnd(int linesFromEnd) const;
    void ApplyPinnedLine();
    // Qt lays out a newly installed document lazily, from a timer, in steps that double up
    // to 200,000 characters: for a large message file (short paragraphs, a picture in each)
    // one such step holds the event loop for half a second. A large document is laid out
    // here instead, a short slice per turn of the event loop, while Qt's own steps wait.
    void StartSlicedLayout();
    void LayOutSlice();
    void EndSlicedLayout();

    PictureStore& m_store;
    RichEditPictureHandler* m_pictureHandler;
    std::unique_ptr<RichEditRtfSink> m_sink;
    std::unique_ptr<rtf::RtfReader> m_reader;
    QPointer<QTextDocument> m_building;  // between BeginRtf and EndRtf
    QSet<const Picture*> m_watched;
    bool m_selectionHidden = false;
    QTextCursor m_hiddenCursor;
    int m_pinnedLine = -1;    // the line ScrollLines brought to the top, while it stays there
    int m_pinnedTop = 0;      // its place in the document, in pixels
    int m_pinnedFromEnd = 0;  // > 0: pinned that many lines above the end
    bool m_pinning = false;
    QPointer<QTextDocument> m_layingOut;  // the document being laid out a slice at a time
    int m_laidOutTo = 0;                  // the position laid out so far
    QPointer<QObject> m_layoutHold;       // keeps Qt's lazy layout steps waiting meanwhile
    QTimer* m_layoutTimer = nullptr;
};

}  // namespace chat
