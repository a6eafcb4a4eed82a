/*
 * A chat room's window on top of the shared conversation dialog. The constructor gives it the
 * room's control ids. Initialisation wires the member list and the leave button. The session is
 * told when the window leaves the room or is destroyed.
 */
#include "CChatDlg.h"

#include "Protocol.h"

#include <QPushButton>

namespace chat {

// Twelve lines above the end stay in view after each message, and own name lines carry no colour
// word, unlike a talk window's.
CChatDlg::CChatDlg(QWidget* parent)
    : ConversationDialog(kTemplate,
                         {.input = res::ChatRoom::kInput,
                          .display = res::ChatRoom::kDisplay,
                          .color = res::ChatRoom::kColour,
                          .bold = res::ChatRoom::kBold,
                          .italic = res::ChatRoom::kItalic,
                          .scrollLines = 12,
                          .ownLineColourWord = false},
                         parent) {}

CChatDlg::~CChatDlg() {
    // Lets the session drop this window, so it never keeps a pointer to a deleted one.
    if (m_session)
        m_session->RoomWindowGone(this);
}

void CChatDlg::OnInitDialog() {
    ConversationDialog::OnInitDialog();
    // Stays null when the template has no member list, which SetMembers and the double-click
    // handler check.
    m_members = Item<platform::SortedListBox>(kMembers);
    if (m_members)
        connect(m_members, &platform::SortedListBox::entryDoubleClicked, this,
                &CChatDlg::OnMemberDoubleClick);
    if (auto* leave = Item<QPushButton>(kLeave))
        connect(leave, &QPushButton::clicked, this, &CChatDlg::OnLeave);
}

std::string CChatDlg::ForwardRequest(const std::string& body) const {
    return request::ForwardToRoom(m_room, body);
}

void CChatDlg::ShowIncomingMessage(const std::string& sender, std::string_view body) {
    ShowIncoming(sender, std::string(body));
}

void CChatDlg::SetMembers(const std::vector<std::string>& names) {
    if (!m_members)
        return;
    // Each list replaces the old one; an empty list leaves no members shown.
    m_members->Reset();
    for (const std::string& name : names)
        m_members->Add(name);
}

void CChatDlg::ShowWindow() {
    ComeForward();
}

void CChatDlg::OnLeave() {
    const CommandScope scope(*this);  // a failed send is reported in a box
    if (m_session)
        m_session->LeaveRoom(this);  // the leave request; the window is destroyed after
}

void CChatDlg::OnMemberDoubleClick() {
    // A negative index means no member is selected.
    if (!m_members || m_members->SelectedIndex() < 0 || !m_session)
        return;
    m_session->OpenTalkFromRoom(m_members->SelectedText(), this);
}

}  // namespace chat
