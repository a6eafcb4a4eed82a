#include "CTalkDlg.h"

#include "Protocol.h"

namespace chat {

CTalkDlg::CTalkDlg(QWidget* parent)
    : ConversationDialog(kTemplate,
                         {.input = res::Talk::kInput,
                          .display = res::Talk::kDisplay,
                          .color = res::Talk::kColour,
                          .bold = res::Talk::kBold,
                          .italic = res::Talk::kItalic,
                          .scrollLines = 13,
                          .ownLineColourWord = true},
                         parent) {}

CTalkDlg::~CTalkDlg() {
    // Also when the room window that owns this one goes: the registry never keeps a
    // window that no longer exists.
    if (m_session)
        m_session->TalkWindowGone(this);
}

std::string CTalkDlg::ForwardRequest(const std::string& body) const {
    return request::ForwardToUser(m_peer, body);
}

void CTalkDlg::ShowIncomingMessage(const std::string& sender, std::string_view body) {
    ShowIncoming(sender, std::string(body));
}

void CTalkDlg::ShowWindow() {
    ComeForward();
}

}  // namespace chat
