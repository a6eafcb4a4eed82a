#pragma once
// A private conversation with one user, the peer. Like a room's window without members and
// without leaving: it is hidden by its close button, Escape or the close box, and goes
// away when the peer is no longer on line.

#include "ConversationDialog.h"

namespace chat {

class CTalkDlg : public ConversationDialog, public TalkWindow {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::Talk::kTemplate;

    explicit CTalkDlg(QWidget* parent);
    ~CTalkDlg() override;

    std::string m_peer;  // set before Create

    // TalkWindow
    const std::string& Peer() const override { return m_peer; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override;
    void ShowWindow() override;
    void ConnectionChanged(bool up) override { ShowConnectionNotice(up); }

protected:
    std::string ForwardRequest(const std::string& body) const override;
    std::string Title() const override { return "Talk to " + m_peer; }
    ConversationLog::Kind LogKind() const override { return ConversationLog::Kind::Talk; }
    const std::string& LogName() const override { return m_peer; }
};

}  // namespace chat
