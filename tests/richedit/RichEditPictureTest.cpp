// Pictures in the rich edit control: loaded once and shared, refused with an error when the
// file cannot be used, named in the RTF wherever they are moved, copied or pasted, animated
// without laying the document out again; and what pastes from outside.
#include "PictureStore.h"
#include "RichEditControl.h"
#include "RichEditTestSupport.h"
#include "RtfWriter.h"

#include <QAbstractTextDocumentLayout>
#include <QMimeData>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>

using namespace chat;
using namespace chat::rtf::test;

namespace {

// The smallest document used here: header line, text start and one closing paragraph.
const std::string kEmpty =
    std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart) + "\r\n\\par }\r\n";

// Exposes the clipboard hooks of the control.
class Control : public RichEditControl {
public:
    using RichEditControl::RichEditControl;
    // createMimeDataFromSelection hands ownership to the caller; the unique_ptr frees it.
    std::unique_ptr<QMimeData> Copy() const {
        return std::unique_ptr<QMimeData>(createMimeDataFromSelection());
    }
    // Calling the hooks directly, without the system clipboard, keeps the tests independent of the
    // clipboard's contents.
    void Paste(const QMimeData& data) { insertFromMimeData(&data); }
    bool CanPaste(const QMimeData& data) const { return canInsertFromMimeData(&data); }
};

TEST(RichEditPictures, AFileIsDecodedOnceAndShared) {
    PictureStore store;
    Picture* first = store.Load("smile.gif", FixtureFile("smile.gif"));
    ASSERT_NE(first, nullptr);
    // Loading the same file under a second name returns the picture already decoded, and Find
    // answers for the new name.
    EXPECT_EQ(store.Load("other.gif", FixtureFile("smile.gif")), first);
    EXPECT_EQ(store.Find("other.gif"), first);
    EXPECT_EQ(first->size(), QSize(19, 19));
    EXPECT_EQ(first->frameCount(), 1);
    Picture* wink = store.Load("wink.gif", FixtureFile("wink.gif"));
    ASSERT_NE(wink, nullptr);
    // wink.gif has two frames; the animation test drives them.
    EXPECT_EQ(wink->frameCount(), 2);
}

TEST(RichEditPictures, UnusableFilesAreErrorsAndChangeNothing) {
    struct Case {
        const char* name;
        const char* file;
    };
    // Each case fails differently: a missing file, one that is not a picture, a huge one, a
    // truncated one, a name containing braces, and "..".
    const Case cases[] = {
        {"missing.gif", "no_such_file.gif"},
        {"text.gif", "not_a_picture.gif"},
        {"huge.gif", "huge.gif"},
        {"cut.gif", "truncated.gif"},
        {"a}}}b.gif", "smile.gif"},  // a name that could end the picture group
        {"..", "smile.gif"},
    };
    PictureStore store;
    Control control(nullptr, &store);
    control.LoadRtf(std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart) +
                    "text\r\n\\par }\r\n");
    // With a selection in place, the checks show that a failed insert neither replaces it nor
    // moves it.
    control.SetSelection(1, 3);
    const std::string before = control.ReadRtf();
    for (const Case& c : cases) {
        QString error;
        EXPECT_FALSE(control.InsertPicture(c.name, FixtureFile(c.file), &error)) << c.file;
        EXPECT_FALSE(error.isEmpty()) << c.file;
        EXPECT_EQ(control.ReadRtf(), before) << c.file;
        EXPECT_EQ(control.Selection(), std::make_pair(1, 3)) << c.file;
    }
    // InsertPlaceholder refuses this name and leaves the document as it was.
    EXPECT_FALSE(control.InsertPlaceholder("bad name"));
    EXPECT_EQ(control.ReadRtf(), before);
}

TEST(RichEditPictures, PicturesKeepTheirNamesWhenDeletedMovedAndPasted) {
    PictureStore store;
    Control control(nullptr, &store);
    control.LoadRtf(kEmpty);
    ASSERT_TRUE(control.InsertPicture("rose.gif", FixtureFile("smile.gif")));
    control.insertPlainText("1");
    ASSERT_TRUE(control.InsertPicture("kiss.gif", FixtureFile("wink.gif")));
    control.insertPlainText("2");
    ASSERT_TRUE(control.InsertPlaceholder("star.gif"));
    // Each picture is one character, so the document is five characters long: rose, 1, kiss, 2,
    // star.
    EXPECT_EQ(Shown(control), "[pic rose.gif]|1|[pic kiss.gif]|2|[pic star.gif]");

    // Cut the first picture and paste it at the end; delete the middle one.
    control.SetSelection(0, 1);
    const std::unique_ptr<QMimeData> cut = control.Copy();
    control.DeleteSelection();
    control.SetSelection(5, 5);
    control.Paste(*cut);
    // The pasted picture keeps the name rose.gif at its new place.
    EXPECT_EQ(Shown(control), "1|[pic kiss.gif]|2|[pic star.gif]|[pic rose.gif]");
    // After the cut, index 1 holds kiss.gif, which is deleted here.
    control.SetSelection(1, 2);
    control.DeleteSelection();
    EXPECT_EQ(Shown(control), "12|[pic star.gif]|[pic rose.gif]");

    // Copied into another control.
    Control other(nullptr, &store);
    other.LoadRtf(kEmpty);
    control.SetSelection(0, -1);
    other.Paste(*control.Copy());
    // Identical RTF shows that every name survived the copy into another control sharing the same
    // store.
    EXPECT_EQ(other.ReadRtf(), control.ReadRtf());
    // Each picture stands in the plain text as one U+FFFC object replacement character.
    EXPECT_EQ(other.toPlainText(), "12\uFFFC\uFFFC");
}

// A paste of the control's own RTF into the middle of typed text: it replaces the selection,
// the caret ends after it, and one undo takes the whole paste back, one redo brings it again.
TEST(RichEditPictures, APasteReplacesTheSelectionAndIsOneUndoStep) {
    PictureStore store;
    Control source(nullptr, &store);
    source.LoadRtf(std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart) +
                   "x\\b y\r\n\\par\\par {\\object\\objemb{\\result{\\*\\chatpic star.gif}}}z"
                   "\\b0\r\n\\par }\r\n");
    source.SetSelection(0, -1);
    const std::unique_ptr<QMimeData> copied = source.Copy();

    Control control(nullptr, &store);
    control.LoadRtf(kEmpty);
    control.insertPlainText("abcdef");
    control.SetSelection(2, 4);
    control.Paste(*copied);
    // "cd" (2–4) is replaced by x, bold y, two paragraph marks, the picture and z; the bold
    // carries over from the source.
    EXPECT_EQ(Shown(control), "abx|{b}y ¶  ¶ {b}[pic star.gif]|{b}z|ef");
    // The paste is six characters long (x, y, two paragraph marks, the picture, z), so the caret
    // lands at 2 + 6 = 8.
    EXPECT_EQ(control.textCursor().position(), 2 + 6);
    EXPECT_FALSE(control.textCursor().hasSelection());

    // A single undo restores the text as it was before the paste.
    control.document()->undo();
    EXPECT_EQ(control.toPlainText(), "abcdef");
    control.document()->redo();
    EXPECT_EQ(Shown(control), "abx|{b}y ¶  ¶ {b}[pic star.gif]|{b}z|ef");
}

TEST(RichEditPictures, APictureReplacesTheSelectionInTheFormatThere) {
    PictureStore store;
    Control control(nullptr, &store);
    control.LoadRtf(std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart) +
                    "a\\b OBJET<OBJECT>x.gif</OBJECT>\\b0 b\r\n\\par }\r\n");
    const QString marker = QStringLiteral("OBJET<OBJECT>x.gif</OBJECT>");
    const int at = control.Find(marker);
    // The selection covers the whole bold marker text.
    control.SetSelection(at, at + int(marker.size()));
    ASSERT_TRUE(control.InsertPicture("x.gif", FixtureFile("smile.gif")));
    // The picture takes the bold format of the text it replaced, and the plain "a" and "b" around
    // it are untouched.
    EXPECT_EQ(Shown(control), "a|{b}[pic x.gif]|b");
}

// Scans every pixel for an exact colour match and stops at the first one.
bool Shows(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

TEST(RichEditPictures, PicturesAreDrawnAfterEveryLoad) {
    PictureStore store;
    ASSERT_TRUE(store.Load("smile.gif", FixtureFile("smile.gif")));  // yellow face
    Control control(nullptr, &store);
    control.resize(200, 100);
    control.show();
    const std::string start = std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart);
    // Two loads in a row check that pictures are still drawn after a document has been replaced.
    control.LoadRtf(start + "a{\\object\\objemb{\\result{\\*\\chatpic smile.gif}}}\r\n\\par }");
    control.LoadRtf(start + "b{\\object\\objemb{\\result{\\*\\chatpic smile.gif}}}\r\n\\par }");
    EXPECT_TRUE(Shows(control.grab().toImage(), Qt::yellow));

    // A large load is built aside and installed: its pictures are drawn all the same.
    control.LoadRtf(start + "d{\\object\\objemb{\\result{\\*\\chatpic smile.gif}}}\r\n\\par " +
                    std::string(100000, 'x') + "\r\n\\par }");
    EXPECT_TRUE(Shows(control.grab().toImage(), Qt::yellow));

    // lost.gif is not in the store, so a placeholder containing grey 128 is drawn instead of the
    // face.
    control.LoadRtf(start + "c{\\object\\objemb{\\result{\\*\\chatpic lost.gif}}}\r\n\\par }");
    const QImage placeholder = control.grab().toImage();
    EXPECT_FALSE(Shows(placeholder, Qt::yellow));
    EXPECT_TRUE(Shows(placeholder, QColor(128, 128, 128)));
}

TEST(RichEditPictures, AnimationRepaintsWithoutLayout) {
    PictureStore store;
    Picture* wink = store.Load("wink.gif", FixtureFile("wink.gif"));
    ASSERT_NE(wink, nullptr);
    Control control(nullptr, &store);
    control.resize(200, 100);
    control.show();
    std::string body;
    // 200 picture lines make a document large enough that any relayout would be noticed.
    for (int i = 0; i < 200; ++i)
        body += "{\\object\\objemb{\\result{\\*\\chatpic wink.gif}}} line\r\n\\par ";
    control.LoadRtf(std::string(rtf::kHeaderLine) + "\r\n" + std::string(rtf::kTextStart) + body +
                    "}");
    // Forcing the layout to finish means that later update signals could only come from the
    // animation.
    control.LineCount();  // finish the layout

    int relayouts = 0, changes = 0;
    QObject::connect(control.document()->documentLayout(), &QAbstractTextDocumentLayout::update,
                     [&] { ++relayouts; });
    QObject::connect(control.document(), &QTextDocument::contentsChange, [&] { ++changes; });
    // Emitting frameChanged directly stands for five animation ticks; neither a layout update nor
    // a content change may follow.
    for (int i = 0; i < 5; ++i)
        emit wink->frameChanged();
    EXPECT_EQ(relayouts, 0);
    EXPECT_EQ(changes, 0);
}

TEST(RichEditPictures, PastesFromOutsideBringTextAndBasicFormatsOnly) {
    PictureStore store;
    Control control(nullptr, &store);
    control.LoadRtf(kEmpty);

    QMimeData html;
    // The expected output keeps bold, italic, the red colour and the paragraph break, while the
    // 30pt size and the img element are dropped.
    html.setHtml(
        QStringLiteral("<p><b>bold</b> <span style=\"color:#ff0000; font-size:30pt\">red</span>"
                       "<img src=\"file:///etc/passwd\"><i>it</i></p><p>second</p>"));
    ASSERT_TRUE(control.CanPaste(html));
    control.Paste(html);
    EXPECT_EQ(Shown(control), "{b}bold| |{#ff0000}red|{i}it ¶ second");

    control.LoadRtf(kEmpty);
    QMimeData text;
    text.setText(QStringLiteral("plain\ttext"));
    control.Paste(text);
    // The tab is kept as a tab character, shown as <tab>.
    EXPECT_EQ(Shown(control), "plain|<tab>|text");

    QMimeData image;
    image.setImageData(QImage(4, 4, QImage::Format_RGB32));
    // Data holding only an image cannot be pasted.
    EXPECT_FALSE(control.CanPaste(image));

    // RTF from another program: its pictures and objects stay out.
    control.LoadRtf(kEmpty);
    QMimeData rtf;
    // The \pict group and the \object group are dropped; the text "a" and the bold "b" remain.
    rtf.setData(QStringLiteral("text/rtf"),
                "{\\rtf1 a{\\pict\\pngblip 89504e47}{\\object{\\objdata 01}{\\result x}}\\b b}");
    control.Paste(rtf);
    EXPECT_EQ(Shown(control), "a|{b}b");
}

}  // namespace
