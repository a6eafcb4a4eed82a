#pragma once
// Registration of a new account: account name, password, nickname and e-mail address. The
// dialog only composes the registration request; the main window connects and sends it in
// answer to the server's greeting.

#include "ResourceIds.h"
#include "SkinnedDialog.h"

#include <string>

namespace chat {

class CRegDlg : public platform::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::Register::kTemplate;
    static constexpr int kSubmit = res::Register::kSubmit;
    // This dialog's centre value: the usual kCentred that its creator passes makes it tile
    // its background.
    static constexpr int kCentreValue = 780;

    CRegDlg();

    std::string m_request;  // composed by OnSubmit
    std::string m_newAccount = "abc";
    std::string m_newPassword = "7305";
    std::string m_newNickname = "abc";
    std::string m_newMail = "abc@example.com";

    void OnSubmit();

protected:
    void OnInitDialog() override;
    bool FilterKey(QKeyEvent& event) override;
};

}  // namespace chat
