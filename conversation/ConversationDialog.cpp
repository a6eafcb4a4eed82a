#include "ConversationDialog.h"

#include "CommonDialogs.h"
#include "MessageFile.h"
#include "PictureMarkers.h"
#include "SoundPlayer.h"
#include "Texts.h"
#include "Transcript.h"
#include "TranscriptSearch.h"

#include <QDateTime>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <utility>

namespace chat {

ConversationDialog::ConversationDialog(int templateId, const Layout& layout, QWidget* parent)
    : SkinnedDialog(templateId, parent), m_layout(layout) {
    SetBuildOptions(AutoRichEditBuildOptions());
}

void ConversationDialog::OnInitDialog() {
    SkinnedDialog::OnInitDialog();
    m_input = Item<CAutoRichEditCtrl>(m_layout.input);
    m_display = Item<CAutoRichEditCtrl>(m_layout.display);
    for (CAutoRichEditCtrl* control : {m_input, m_display})
        if (control)
            control->SetPictureFolder(m_context.pictureFolder);
    if (m_display) {
        m_display->SetLinksEnabled(true);
        m_search = new TranscriptSearch(*m_display, *this);
    }
    UpdateTitle();
    // The keyboard goes to the input box, wherever the window's first button stands in the
    // order of the template: a letter typed into a new window must not be lost, and a
    // blank must not press the send button.
    if (m_input)
        m_input->setFocus(Qt::OtherFocusReason);
    const auto onClick = [this](int id, void (ConversationDialog::*handler)()) {
        if (auto* button = Item<QPushButton>(id))
            connect(button, &QPushButton::clicked, this, handler);
    };
    onClick(kSend, &ConversationDialog::OnSend);
    onClick(kInsertPicture, &ConversationDialog::ShowPicker);
    onClick(kOpenFile, &ConversationDialog::OnOpenFile);
    onClick(kSaveFile, &ConversationDialog::OnSaveFile);
    onClick(m_layout.color, &ConversationDialog::OnColor);
    onClick(m_layout.bold, &ConversationDialog::OnBold);
    onClick(m_layout.italic, &ConversationDialog::OnItalic);
}

ConversationDialog::CommandScope::CommandScope(ConversationDialog& window) : m_window(window) {
    ++m_window.m_commandsWaiting;
}

ConversationDialog::CommandScope::~CommandScope() {
    --m_window.m_commandsWaiting;
    // A room window that was destroyed meanwhile may have waited for this talk window.
    for (QObject* at = &m_window; at; at = at->parent())
        if (auto* window = qobject_cast<ConversationDialog*>(at))
            window->DeleteWhenIdle();
}

bool ConversationDialog::Busy() const {
    if (m_commandsWaiting > 0)
        return true;
    const auto owned = findChildren<ConversationDialog*>();
    return std::any_of(owned.begin(), owned.end(),
                       [](const ConversationDialog* w) { return w->m_commandsWaiting > 0; });
}

void ConversationDialog::DeleteWhenIdle() {
    if (m_destroyed && !Busy())
        deleteLater();
}

void ConversationDialog::Destroy() {
    m_destroyed = true;
    hide();
    // Deleting the window would delete a box it owns under the command still waiting in it.
    for (QDialog* box : findChildren<QDialog*>())
        if (!qobject_cast<platform::TemplateDialog*>(box) && box->isVisible())
            box->reject();
    DeleteWhenIdle();
}

bool ConversationDialog::FilterKey(QKeyEvent& event) {
    // The search bar takes its own keys (Ctrl+F, F3, and Enter and Escape in its field).
    if (m_search && m_search->HandleKey(event))
        return true;
    if (event.type() == QEvent::KeyPress && event.modifiers() == Qt::NoModifier &&
        (event.key() == Qt::Key_Up || event.key() == Qt::Key_Down) && WalkHistory(event.key()))
        return true;
    // Enter sends from anywhere in the window and never reaches a control or a button.
    if (event.type() == QEvent::KeyPress &&
        (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)) {
        OnSend();
        return true;
    }
    return false;
}

bool ConversationDialog::WalkHistory(int key) {
    if (!m_input || !m_input->hasFocus())
        return false;
    // Within a message of several lines the keys move the caret as always; only from the
    // first line up or the last line down do they walk.
    const bool up = key == Qt::Key_Up;
    QTextCursor probe = m_input->textCursor();
    if (probe.movePosition(up ? QTextCursor::Up : QTextCursor::Down))
        return false;
    const std::optional<std::string> entry =
        up ? m_history.Older(m_input->ReadRtf()) : m_history.Newer();
    if (!entry)
        return false;
    m_input->LoadRtf(*entry);
    m_input->moveCursor(QTextCursor::End);
    return true;
}

void ConversationDialog::OnSend() {
    if (!m_input || !m_session)
        return;
    const CommandScope scope(*this);  // a failed send is reported in a box
    std::string body;
    if (m_session->Connected()) {
        body = m_input->EncodeOutgoing();
        m_session->SendRequest(ForwardRequest(body));
    }
    if (!m_session->Connected()) {
        // The connection is being got back (or the send just found it gone): what was typed
        // stays where it is, to be sent once it is back.
        platform::ShowMessageBox(this, text::kKeptInInput);
        return;
    }
    if (!m_input->document()->isEmpty())
        m_history.Add(m_input->ReadRtf());
    // Shown whatever the send did: a failed send has been reported already.
    ShowOwnMessage(body);
    m_input->SetSelection(0, -1);
    m_input->DeleteSelection();
}

void ConversationDialog::ShowMessage(const std::string& name, bool own, const std::string& body) {
    if (!m_display)
        return;
    const QDateTime arrived = QDateTime::currentDateTime();
    const bool first = m_firstLine;
    m_firstLine = false;
    m_firstMessage = false;
    // The time it arrived (or was sent) shows as the name line's tooltip only: the
    // transcript that is saved keeps the bytes the original program wrote.
    m_display->DisplayMessage(NameLine(name, {first, ColourWord(own)}), body,
                              arrived.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // The end of the transcript comes into view: the first visible line becomes
    // n - scrollLines (or 0), as far as the display can scroll.
    m_display->ScrollToLinesFromEnd(m_layout.scrollLines);
    if (m_context.log)
        m_context.log->Record(LogKind(), LogName(), name, ColourWord(own), body, arrived.date(),
                              arrived.time());
}

void ConversationDialog::ShowConnectionNotice(bool up) {
    if (!m_display)
        return;
    const bool first = std::exchange(m_firstLine, false);
    m_display->DisplayMessage(
        NoticeLine(up ? text::kConnectionBackLine : text::kConnectionLostLine, first), {},
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    m_display->ScrollToLinesFromEnd(m_layout.scrollLines);
}

void ConversationDialog::ComeForward() {
    showNormal();
    raise();
    activateWindow();
}

void ConversationDialog::ShowIncoming(const std::string& sender, const std::string& body) {
    ShowMessage(sender, false, body);
    if (m_context.sounds)
        m_context.sounds->Play(text::kTypeSound);
    if (!isVisible() || !isActiveWindow()) {
        ++m_unread;
        UpdateTitle();
        if (m_context.unreadChanged)
            m_context.unreadChanged();
        if (m_context.notify)
            m_context.notify(*this, sender, body);
    }
}

void ConversationDialog::ShowOwnMessage(const std::string& body) {
    ShowMessage(m_session ? m_session->Account() : std::string(), true, body);
}

void ConversationDialog::UpdateTitle() {
    std::string title = Title();
    if (m_unread > 0)
        title += " (" + std::to_string(m_unread) + ")";
    SetTitle(title);
}

void ConversationDialog::ClearUnread() {
    if (m_unread == 0)
        return;
    m_unread = 0;
    UpdateTitle();
    if (m_context.unreadChanged)
        m_context.unreadChanged();
}

void ConversationDialog::changeEvent(QEvent* event) {
    SkinnedDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible())
        ClearUnread();
}

void ConversationDialog::showEvent(QShowEvent* event) {
    SkinnedDialog::showEvent(event);
    ClearUnread();
}

void ConversationDialog::ShowPicker() {
    if (m_picker) {
        m_picker->Popup();
        return;
    }
    // Placed once, above the button as it is now; later clicks show it at the same place.
    m_picker = new PicturePicker(PicturePicker::PlaceAbove(ControlScreenRect(kInsertPicture)), this,
                                 *this);
    m_picker->Popup();
}

void ConversationDialog::InsertPictureByIndex(int index) {
    if (!m_input || index < 0 || index >= int(kPictureNames.size()))
        return;
    const CommandScope scope(*this);  // a picture that cannot be loaded is reported in a box
    m_input->InsertPictureByIndex(index);
    if (m_picker)
        m_picker->hide();
}

void ConversationDialog::OnColor() {
    if (!m_input)
        return;
    const CommandScope scope(*this);
    m_input->ChooseTextColor();
    m_input->setFocus();
}

void ConversationDialog::OnBold() {
    if (m_input)
        m_input->ToggleBold();
}

void ConversationDialog::OnItalic() {
    if (m_input)
        m_input->ToggleItalic();
}

void ConversationDialog::OnSaveFile() {
    const CommandScope scope(*this);
    if (m_display)
        SaveMessageFile(this, m_display->transcript());
}

void ConversationDialog::OnOpenFile() {
    if (!m_display)
        return;
    const CommandScope scope(*this);
    if (auto text = OpenMessageFile(this))
        m_display->DisplayDocument(*text);
}

}  // namespace chat
