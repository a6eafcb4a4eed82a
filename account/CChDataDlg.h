#pragma once
// Change of the own password, nickname and e-mail address. Each value has a check box;
// only a ticked value can be edited and only a ticked value is taken over. The main window
// sends the changes when the dialog ends with OK.

#include "ClientSession.h"
#include "ResourceIds.h"
#include "SkinnedDialog.h"

#include <string>

namespace chat {

class CChDataDlg : public platform::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::ChangeData::kTemplate;
    static constexpr int kPasswordCheck = res::ChangeData::kPasswordCheck,
                         kNicknameCheck = res::ChangeData::kNicknameCheck,
                         kMailCheck = res::ChangeData::kMailCheck;
    static constexpr int kPassword = res::ChangeData::kPassword,
                         kNickname = res::ChangeData::kNickname, kMail = res::ChangeData::kMail;
    static constexpr int kSubmit = res::ChangeData::kSubmit;

    CChDataDlg();
    // The session whose records show the current nickname and e-mail address.
    void SetSession(const ClientSession* session) { m_session = session; }

    std::string m_editPassword, m_editNickname, m_editMail;
    int m_changePassword = 0, m_changeNickname = 0, m_changeMail = 0;

    // The ticked values, as the main window takes them over.
    AccountChanges Changes() const;

    void OnPasswordCheck();
    void OnNicknameCheck();
    void OnMailCheck();
    void OnSubmit();

protected:
    void OnInitDialog() override;

private:
    void OnCheck(int edit, const int& ticked);
    const ClientSession* m_session = nullptr;
};

}  // namespace chat
