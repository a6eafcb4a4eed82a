#pragma once
// Between the RTF reader/writer and a QTextDocument: the sink that inserts what the reader
// reads at a position of a document, and the writer of a document range. Big5 text is converted
// with chat::big5 once per batch, not once per run.

#include "RtfReader.h"

#include <QTextCharFormat>

#include <functional>
#include <string>
#include <vector>

class QTextDocument;

namespace chat {

class Picture;
class PictureStore;

// Inserts the reader's events at a position of `document` (which moves along). Events are
// buffered and inserted by Flush(), which the caller runs after each Feed; pictures are
// looked up by name in the store and drawn as placeholders when unknown.
//
// The sink holds no QTextCursor: it inserts through the document's own insert functions at
// a position it keeps itself. Every insertion walks the document's set of cursors, and once
// a document has had a cursor, that walk costs as much as the insertion's own work; a
// document built by the sink from empty has none until it is shown. Cursors that others
// hold on the document move along with the insertions as they would with a cursor's.
class RichEditRtfSink : public rtf::RtfSink {
public:
    RichEditRtfSink(QTextDocument& document, int position, PictureStore& store);

    void Text(std::string_view big5, const rtf::CharFormat& format) override;
    void Unicode(char32_t codePoint, const rtf::CharFormat& format) override;
    void Picture(std::string_view name, const rtf::CharFormat& format) override;
    void Tab(const rtf::CharFormat& format) override;
    void LineBreak(const rtf::CharFormat& format) override;
    void ParagraphBreak() override;

    // The next picture event shows `picture`, or a placeholder when it is null, instead of
    // the picture its name finds.
    void OverrideNextPicture(const chat::Picture* picture);
    void Flush();

    // Splits paragraphs longer than `characters` into several (0: never). Qt lays out and
    // shapes a paragraph as one piece: a single paragraph of millions of characters would
    // hold the program for minutes and take gigabytes; split, it is laid out lazily, the
    // visible part first, like any long document.
    void SetMaxBlockLength(int characters) { m_maxBlockLength = characters; }

    // Where the next insertion goes; moving it to the end of the document also takes the
    // length of the paragraph there anew.
    int position() const { return m_position; }
    void MoveToEnd();
    // Called for each real picture inserted (the control watches its frames).
    std::function<void(const chat::Picture*)> pictureShown;

private:
    enum class Kind : std::uint8_t { Text, Unicode, Picture, Tab, Line, Paragraph };
    struct Op {
        Kind kind = Kind::Text;
        int format = 0;          // index into m_formats
        char32_t codePoint = 0;  // Unicode
        std::string name;        // Picture
        const chat::Picture* picture = nullptr;
        bool overridden = false;
    };
    struct Format {
        rtf::CharFormat rtf;
        QTextCharFormat qt;
        int index = -1;  // in the document's format collection, found on first use in a Flush
    };
    static Op MakeOp(Kind kind, int format);
    int FormatIndex(const rtf::CharFormat& format);
    int DocumentFormat(int format);
    void AppendShown(QString& run, QStringView text, bool sanitize, int& word);
    void CountShown(QChar*& out, bool lowSurrogate);
    void InsertRun(const QString& run, int format);
    void InsertText(QStringView text, int formatIndex);
    void InsertBlock(int charFormatIndex);
    int CharFormatAtPosition() const;
    void SetPosition(int position);

    QTextDocument& m_document;
    int m_position = 0;
    int m_blockFormat = -1;  // of the paragraphs the sink starts, set by each Flush
    PictureStore& m_store;
    std::vector<Op> m_ops;
    std::string m_bytes;  // the Text runs, each followed by a NUL
    std::vector<Format> m_formats;
    bool m_override = false;
    const chat::Picture* m_overridePicture = nullptr;
    int m_maxBlockLength = 0;
    int m_blockLength = 0;  // characters of the paragraph at the position
    QString m_run;          // the text of one insertText, kept for its capacity
};

// The RTF document of the characters [from, to) of `document`; to = -1 for the end.
std::string WriteDocumentRtf(const QTextDocument& document, int from = 0, int to = -1);

}  // namespace chat
