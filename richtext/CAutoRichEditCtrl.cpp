#include "CAutoRichEditCtrl.h"

#include "CommonDialogs.h"
#include "Links.h"
#include "PictureMarkers.h"
#include "Texts.h"
#include "Transcript.h"

#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QUrl>

namespace chat {

CAutoRichEditCtrl::CAutoRichEditCtrl(QWidget* parent)
    : RichEditControl(parent), m_document(kEmptyDocument) {
    ShowTranscript();
}

void CAutoRichEditCtrl::ToggleCharEffect(unsigned attribute) {
    RichEditCharFormat format = SelectionCharFormat();
    const bool uniform = format.mask & attribute;
    bool& effect = attribute == RichEditCharFormat::kBold ? format.bold : format.italic;
    effect = uniform ? !effect : true;
    format.mask = attribute;
    SetSelectionCharFormat(format);
}

void CAutoRichEditCtrl::ToggleBold() {
    ToggleCharEffect(RichEditCharFormat::kBold);
}

void CAutoRichEditCtrl::ToggleItalic() {
    ToggleCharEffect(RichEditCharFormat::kItalic);
}

void CAutoRichEditCtrl::ChooseTextColor() {
    RichEditCharFormat format;
    if (auto chosen = platform::ChooseColor(window())) {
        format.mask = RichEditCharFormat::kColor;
        format.autoColor = false;
        format.color = *chosen;
    } else {
        format.mask = RichEditCharFormat::kAutoColor;
        format.autoColor = false;
    }
    SetSelectionCharFormat(format);
}

std::string CAutoRichEditCtrl::EncodeOutgoing() const {
    return EncodePictureGroups(ReadRtf());
}

bool CAutoRichEditCtrl::InsertPicture(const std::string& name) {
    QString error;
    const QString path = QDir(m_pictureFolder).filePath(QString::fromStdString(name));
    SetSelection(-1, 0);
    if (!RichEditControl::InsertPicture(name, path, &error)) {
        std::string message(text::kCannotLoadPicture);
        message += name;
        platform::ShowMessageBox(window(), message);
        return false;
    }
    ScrollCaretIntoView();
    setFocus();
    return true;
}

bool CAutoRichEditCtrl::InsertPictureByIndex(int index) {
    const auto name = PictureNameAt(index);
    return name && InsertPicture(std::string(*name));
}

void CAutoRichEditCtrl::DisplayMessage(const std::string& header, std::string body,
                                       const QString& tip) {
    // A selection the user made is kept out of sight while the display changes.
    const auto [start, end] = Selection();
    const bool selected = start != end;
    if (selected)
        HideSelection(true);
    MergeColorTable(body);
    AppendMessage(header, body, tip);
    if (selected)
        HideSelection(false);
}

void CAutoRichEditCtrl::DisplayDocument(std::string_view text) {
    ShowDocument(text);
}

void CAutoRichEditCtrl::MergeColorTable(std::string& body) {
    chat::MergeColorTable(body, m_document);
}

void CAutoRichEditCtrl::AppendMessage(const std::string& header, const std::string& body,
                                      const QString& tip) {
    // The transcript so far comes back first (the display showed an opened file); the new
    // message then goes on as always, which leaves the same display as a fresh load.
    if (!m_showingTranscript)
        ShowTranscript();
    const std::string inserted = chat::AppendMessage(header, body, m_document);
    // The merge that came before has already changed the table in m_document, so compare
    // with the table the display reads with, not with the document's table of a moment ago.
    const std::string_view table = ColorTableLine(m_document);
    if (table != m_shownTable && ReplaceColorTable(table))
        m_shownTable = table;
    const int from = TargetDocument()->characterCount() - 1;
    FeedWithPictures(inserted);
    // The name line is the first line of the piece that holds text.
    NameLineEntry line;
    line.tip = Shared(tip);
    for (QTextBlock block = TargetDocument()->findBlock(from); block.isValid();
         block = block.next()) {
        if (!block.text().trimmed().isEmpty()) {
            line.text = Shared(block.text());
            break;
        }
    }
    m_nameLines.push_back(std::move(line));
    ApplyNameLineTips(from, m_nameLines.size() - 1);
}

QString CAutoRichEditCtrl::Shared(const QString& text) {
    if (text.isEmpty())
        return {};
    const auto found = m_sharedTexts.constFind(text);
    if (found != m_sharedTexts.constEnd())
        return *found;
    // A text met often (a sender's name line, the second of a burst) is shared; a table of
    // texts that are each met once would only grow, so it starts over when it is large.
    if (m_sharedTexts.size() >= kMaxSharedTexts)
        m_sharedTexts.clear();
    return *m_sharedTexts.insert(text);
}

void CAutoRichEditCtrl::ApplyNameLineTips(int from, std::size_t first) {
    QTextDocument* target = TargetDocument();
    std::size_t next = first;
    for (QTextBlock block = target->findBlock(from); block.isValid() && next < m_nameLines.size();
         block = block.next()) {
        NameLineEntry& line = m_nameLines[next];
        if (line.text.isEmpty()) {
            ++next;  // a message without a line of text has nothing to carry a tip
            continue;
        }
        if (block.text() != line.text)
            continue;
        line.block = block.blockNumber();
        if (!line.tip.isEmpty()) {
            QTextCursor cursor(block);
            cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
            QTextCharFormat format;
            format.setToolTip(line.tip);
            cursor.mergeCharFormat(format);
        }
        ++next;
    }
}

QString CAutoRichEditCtrl::NameLineTip(std::size_t index) const {
    if (index >= m_nameLines.size() || m_nameLines[index].block < 0)
        return {};
    const QTextBlock block = document()->findBlockByNumber(m_nameLines[index].block);
    return block.isValid() && block.length() > 1 ? QTextCursor(block).charFormat().toolTip()
                                                 : QString();
}

namespace {

// What one turn of the event loop reads of a document loaded in slices: pieces of at most
// this many bytes, for about this long.
constexpr std::size_t kSliceBytes = 64 * 1024;
constexpr qint64 kSliceMs = 20;

// The length of the next slice of `rest`: up to a line end where one is near, so that a
// slice seldom cuts an address that would become a link; else in front of a character that
// no picture marker holds, so that no marker is cut in two.
std::size_t SliceLength(std::string_view rest) {
    if (rest.size() <= kSliceBytes)
        return rest.size();
    const std::size_t lf = rest.rfind('\n', kSliceBytes);
    if (lf != std::string_view::npos && lf > kSliceBytes / 2)
        return lf + 1;
    const std::size_t at = rest.find_last_of(" \\{}\r", kSliceBytes);
    return at != std::string_view::npos && at > kSliceBytes / 2 ? at : kSliceBytes;
}

}  // namespace

void CAutoRichEditCtrl::DisplayDocumentInSlices(std::string text) {
    m_loading.reset();
    if (text.size() <= kSliceBytes) {
        ShowDocument(text);
        emit loaded();
        return;
    }
    // The beginning at once, then the whole, read aside while the beginning stays shown.
    ShowDocument(std::string_view(text).substr(0, SliceLength(text)));
    BeginRtf();
    m_loading = std::make_unique<SlicedLoad>();
    m_loading->text = std::move(text);
    if (!m_loadTimer) {
        m_loadTimer = new QTimer(this);
        connect(m_loadTimer, &QTimer::timeout, this, &CAutoRichEditCtrl::LoadSlice);
    }
    m_loadTimer->start(0);
}

void CAutoRichEditCtrl::LoadSlice() {
    if (!m_loading) {
        m_loadTimer->stop();
        return;
    }
    SlicedLoad& load = *m_loading;
    QElapsedTimer clock;
    clock.start();
    const int from = TargetDocument()->characterCount() - 1;
    while (load.offset < load.text.size() && clock.elapsed() < kSliceMs) {
        const std::string_view rest = std::string_view(load.text).substr(load.offset);
        const std::string_view slice = rest.substr(0, SliceLength(rest));
        for (const MarkerPiece& piece : SplitAtMarkers(slice)) {
            AppendRtf(piece.text);
            if (piece.picture)
                AppendMarkerPicture(*piece.picture);
        }
        load.offset += slice.size();
    }
    // Once a turn: an address is cut only where a turn ends inside it.
    if (m_links)
        MarkLinks(from);
    if (load.offset < load.text.size())
        return;
    m_loadTimer->stop();
    m_loading.reset();
    EndRtf();
    m_showingTranscript = false;
    emit loaded();
}

void CAutoRichEditCtrl::ShowDocument(std::string_view text) {
    m_loading.reset();
    if (text == m_document) {
        ShowTranscript();
        return;
    }
    BeginRtf();
    FeedWithPictures(text);
    EndRtf();
    m_showingTranscript = false;
}

void CAutoRichEditCtrl::ShowTranscript() {
    m_loading.reset();
    BeginRtf();
    // Everything up to the final "\par }": later messages continue right there.
    const std::size_t end = FinalParagraphMark(m_document);
    FeedWithPictures(std::string_view(m_document).substr(0, end));
    EndRtf();
    ApplyNameLineTips(0, 0);
    m_shownTable = ColorTableLine(m_document);
    m_showingTranscript = true;
}

void CAutoRichEditCtrl::FeedWithPictures(std::string_view rtf) {
    const int from = TargetDocument()->characterCount() - 1;
    for (const MarkerPiece& piece : SplitAtMarkers(rtf)) {
        AppendRtf(piece.text);
        if (piece.picture)
            AppendMarkerPicture(*piece.picture);
    }
    if (m_links)
        MarkLinks(from);
}

void CAutoRichEditCtrl::AppendMarkerPicture(std::string_view name) {
    const std::string file(name);
    const QString path = QDir(m_pictureFolder).filePath(QString::fromStdString(file));
    // Where no picture can stand (inside "\binN" data, in a group that shows no text)
    // the marker's bytes go in as they were, so the text after it reads as it would.
    if (!AppendPicture(name, path) && !AppendPlaceholder(name))
        AppendRtf(Marker(name));
}

void CAutoRichEditCtrl::MarkLinks(int from) {
    QTextDocument* target = TargetDocument();
    QTextCursor cursor(target);
    cursor.setPosition(from);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    const QString text = cursor.selectedText();
    for (const LinkSpan& link : FindLinks(text)) {
        QTextCursor span(target);
        span.setPosition(from + link.start);
        span.setPosition(from + link.start + link.length, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setAnchor(true);
        format.setAnchorHref(link.url);
        format.setFontUnderline(true);
        format.setForeground(palette().link());
        span.mergeCharFormat(format);
    }
}

void CAutoRichEditCtrl::mouseMoveEvent(QMouseEvent* event) {
    RichEditControl::mouseMoveEvent(event);
    if (m_links) {
        const bool overLink = !anchorAt(event->position().toPoint()).isEmpty();
        viewport()->setCursor(overLink ? Qt::PointingHandCursor
                                       : (isReadOnly() ? Qt::ArrowCursor : Qt::IBeamCursor));
    }
}

void CAutoRichEditCtrl::mouseReleaseEvent(QMouseEvent* event) {
    RichEditControl::mouseReleaseEvent(event);
    if (!m_links || event->button() != Qt::LeftButton || textCursor().hasSelection())
        return;
    const QUrl url(anchorAt(event->position().toPoint()));
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto")
        QDesktopServices::openUrl(url);
}

platform::BuildOptions AutoRichEditBuildOptions() {
    platform::ControlFactories factories = platform::DefaultControlFactories();
    factories.richEdit = [](const platform::ControlTemplate&, QWidget* parent) -> QTextEdit* {
        return new CAutoRichEditCtrl(parent);
    };
    platform::BuildOptions options;
    options.factories = factories;
    return options;
}

}  // namespace chat
