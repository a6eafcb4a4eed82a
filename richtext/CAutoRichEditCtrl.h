#pragma once
// The rich-text control of the conversation windows, used both as the input box and as the
// transcript display. As a display it keeps the transcript as one RTF document
// (m_document) and grows it message by message: each message adds its name line and its
// piece to m_document and only that piece to the screen, so showing a message costs the
// same at the ten-thousandth message as at the first. Emoticon markers in what is shown
// become pictures from the picture folder; only the names of the picture table are
// looked up, and a picture that cannot be loaded shows a placeholder.

#include "DialogBuilder.h"
#include "RichEditControl.h"

#include <QSet>
#include <QString>

class QTimer;

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace chat {

class CAutoRichEditCtrl : public RichEditControl {
    Q_OBJECT
public:
    explicit CAutoRichEditCtrl(QWidget* parent = nullptr);

    // The folder the pictures' files are read from (with a trailing separator or not).
    void SetPictureFolder(const QString& folder) { m_pictureFolder = folder; }
    const QString& pictureFolder() const { return m_pictureFolder; }

    // --- the input box ---
    // Toggles bold or italic on the selection: off when the whole selection has it, on
    // when it is mixed or absent. An empty selection sets the format of the next text.
    void ToggleBold();
    void ToggleItalic();
    // The colour chooser; its colour goes to the selection. Cancelling it turns the
    // automatic colour into the explicit colour the selection already shows.
    void ChooseTextColor();
    // The message body: the content as RTF with every picture as its marker.
    std::string EncodeOutgoing() const;
    // Inserts the picture `name` of the picture folder at the caret and takes the focus.
    // A file that cannot be loaded is reported in a message box and nothing is inserted.
    bool InsertPicture(const std::string& name);
    // The picture at `index` of the picture table (0 to 14); any other index does nothing.
    bool InsertPictureByIndex(int index);

    // --- the display ---
    // Merges the body's colour table into the transcript (the body is renumbered).
    void MergeColorTable(std::string& body);
    // Adds a name line and the body's piece to the transcript and shows them. `tip`, when
    // given, is the name line's tooltip on the screen (the time the message arrived); it
    // never enters the transcript's bytes.
    void AppendMessage(const std::string& header, const std::string& body, const QString& tip = {});
    // Shows `text` in place of whatever is shown. Showing another document (an opened
    // file) leaves m_document alone; the next message brings the transcript back.
    void ShowDocument(std::string_view text);
    // A message in the display: colour merge, append, pictures; the selection is hidden
    // meanwhile so its moves do not show.
    void DisplayMessage(const std::string& header, std::string body, const QString& tip = {});
    // The tooltip of the name line of the message `index` (0 is the first), as shown.
    QString NameLineTip(std::size_t index) const;
    // A whole document (an opened message file) in the display, with its pictures.
    void DisplayDocument(std::string_view text);
    // The same for a document that may be large: one of more than a slice is read a slice
    // at a time from the event loop, so that the window keeps answering. Its beginning shows
    // at once; the whole document, read meanwhile into a document nobody sees, takes its
    // place when complete, and loaded() follows. Showing anything else ends the reading.
    void DisplayDocumentInSlices(std::string text);
    bool Loading() const { return m_loading != nullptr; }

    // The transcript; starts as the empty-document template and only grows.
    const std::string& transcript() const { return m_document; }

    // Web and mail addresses in what is shown become links that a click opens in the
    // system's browser or mail program (for the transcript displays and the viewer).
    void SetLinksEnabled(bool enabled) { m_links = enabled; }

signals:
    void loaded();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void ToggleCharEffect(unsigned attribute);
    // Feeds `rtf` at the end of the display, markers as pictures.
    void FeedWithPictures(std::string_view rtf);
    void ShowTranscript();
    // Puts the tooltips of the name lines from message `first` on, looking from `from`.
    void ApplyNameLineTips(int from, std::size_t first);
    // Marks the addresses in the text from `from` to the end as links.
    void MarkLinks(int from);
    // The picture of a marker at the end (a placeholder, or the marker's bytes as text,
    // where none can stand).
    void AppendMarkerPicture(std::string_view name);
    void LoadSlice();

    // A document being read a slice at a time.
    struct SlicedLoad {
        std::string text;
        std::size_t offset = 0;  // how much of it has been read
    };
    std::unique_ptr<SlicedLoad> m_loading;
    QTimer* m_loadTimer = nullptr;
    // `text`, sharing the storage of an equal text kept before.
    QString Shared(const QString& text);
    static constexpr qsizetype kMaxSharedTexts = 256;

    std::string m_document;
    QString m_pictureFolder;
    bool m_showingTranscript = true;  // the display holds m_document (up to its final mark)
    std::string m_shownTable;         // the colour table the display's reader has now
    bool m_links = false;
    // Per message of the transcript: its name line as the screen shows it (so that a reload
    // finds it again) and its tooltip.
    struct NameLineEntry {
        QString text;
        QString tip;
        int block = -1;  // its block in the display, once found
    };
    // A deque: a long conversation's entries are never moved, nor held twice while the
    // storage grows.
    std::deque<NameLineEntry> m_nameLines;
    // One copy of each name line's text and of each tooltip: the messages of one sender, or
    // of one second, share it.
    QSet<QString> m_sharedTexts;
};

// Build options under which a window's rich edit controls are CAutoRichEditCtrl.
platform::BuildOptions AutoRichEditBuildOptions();

}  // namespace chat
