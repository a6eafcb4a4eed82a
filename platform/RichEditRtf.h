#pragma once
// Between the RTF reader/writer and a QTextDocument: the sink that inserts what the reader
// reads at a text cursor, and the writer of a document range. Big5 text is converted with
// chat::big5 once per batch, not once per run.

#include "RtfReader.h"

#include <QTextCharFormat>
#include <QTextCursor>

#include <functional>
#include <string>
#include <vector>

class QTextDocument;

namespace chat {

class Picture;
class PictureStore;

// Inserts the reader's events at `cursor` (which moves along). Events are buffered and
// inserted by Flush(), which the caller runs after each Feed; pictures are looked up by name
// in the store and drawn as placeholders when unknown.
class RichEditRtfSink : public rtf::RtfSink {
public:
    RichEditRtfSink(const QTextCursor& cursor, PictureStore& store);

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

    QTextCursor& cursor() { return m_cursor; }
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
    static Op MakeOp(Kind kind, int format);
    int FormatIndex(const rtf::CharFormat& format);
    void AppendShown(QString& run, QStringView text, bool sanitize, int& word);
    void CountShown(QChar*& out, bool lowSurrogate);

    QTextCursor m_cursor;
    PictureStore& m_store;
    std::vector<Op> m_ops;
    std::string m_bytes;  // the Text runs, each followed by a NUL
    std::vector<std::pair<rtf::CharFormat, QTextCharFormat>> m_formats;
    bool m_override = false;
    const chat::Picture* m_overridePicture = nullptr;
    int m_maxBlockLength = 0;
    int m_blockLength = 0;  // characters of the paragraph at the cursor
    QString m_run;          // the text of one insertText, kept for its capacity
};

// The RTF document of the characters [from, to) of `document`; to = -1 for the end.
std::string WriteDocumentRtf(const QTextDocument& document, int from = 0, int to = -1);

}  // namespace chat
