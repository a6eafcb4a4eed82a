#pragma once
// A chat room's window: the room's transcript, its members, the input box and the
// commands to send, leave, and save or open message files. The main window creates one per
// room entered or created and finds it by its room name; the dispatcher delivers the room's
// messages and member lists into it. Escape and the close box only hide it: messages keep
// arriving until the user leaves the room.

#include "ConversationDialog.h"
#include "SortedListBox.h"

namespace chat {

class CChatDlg : public ConversationDialog, public RoomWindow {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::ChatRoom::kTemplate;
    static constexpr int kMembers = res::ChatRoom::kMembers;
    static constexpr int kLeave = res::ChatRoom::kLeave;

    explicit CChatDlg(QWidget* parent);
    ~CChatDlg() override;

    std::string m_room;  // set before Create: the title and the key of the window

    // RoomWindow
    const std::string& Room() const override { return m_room; }
    void ShowIncomingMessage(const std::string& sender, std::string_view body) override;
    void SetMembers(const std::vector<std::string>& names) override;
    void ShowWindow() override;
    void ConnectionChanged(bool up) override { ShowConnectionNotice(up); }

    platform::SortedListBox* members() const { return m_members; }

    void OnLeave();
    void OnMemberDoubleClick();

protected:
    void OnInitDialog() override;
    std::string ForwardRequest(const std::string& body) const override;
    std::string Title() const override { return m_room; }
    ConversationLog::Kind LogKind() const override { return ConversationLog::Kind::Room; }
    const std::string& LogName() const override { return m_room; }

private:
    platform::SortedListBox* m_members = nullptr;
};

}  // namespace chat
