/*
 * Registration dialog whose four edit fields are bound to members. A submit, from the button or
 * from Enter anywhere, checks the account name, password, nickname and e-mail address in that
 * order. Only when all pass does it compose the registration request into m_request and end with
 * OK.
 */
#include "CRegDlg.h"

#include "Checks.h"
#include "ClientSession.h"
#include "CommonDialogs.h"
#include "Protocol.h"

#include <QKeyEvent>
#include <QPushButton>

namespace chat {

CRegDlg::CRegDlg() : SkinnedDialog(kTemplate, nullptr, kCentreValue) {
    BindText(res::Register::kAccount, &m_newAccount);
    BindText(res::Register::kPassword, &m_newPassword);
    BindText(res::Register::kNickname, &m_newNickname);
    BindText(res::Register::kMail, &m_newMail);
}

void CRegDlg::OnInitDialog() {
    SkinnedDialog::OnInitDialog();
    if (auto* submit = Item<QPushButton>(kSubmit))
        connect(submit, &QPushButton::clicked, this, &CRegDlg::OnSubmit);
}

// Returning true consumes the key, so Enter reaches no other control once it has submitted.
bool CRegDlg::FilterKey(QKeyEvent& event) {
    // Enter anywhere submits, as the register button does.
    if (event.type() == QEvent::KeyPress &&
        (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter)) {
        OnSubmit();
        return true;
    }
    return false;
}

void CRegDlg::OnSubmit() {
    int failedId = 0;
    if (!ControlsToMembers(&failedId))
        return;
    // A value that would break its element is refused here, where it can be corrected.
    std::optional<std::string_view> problem = CheckAccountName(m_newAccount);
    // field starts at the account because that check has already run; each later check runs only
    // while no problem is found, so the first failing field gets the focus.
    int field = res::Register::kAccount;
    if (!problem && (problem = CheckPassword(m_newPassword)))
        field = res::Register::kPassword;
    if (!problem && (problem = CheckNickname(m_newNickname)))
        field = res::Register::kNickname;
    if (!problem && (problem = CheckMail(m_newMail)))
        field = res::Register::kMail;
    if (problem) {
        platform::ShowMessageBox(this, *problem);
        FocusControl(field);
        return;
    }
    m_request = request::Registration(m_newAccount, m_newPassword, m_newNickname, m_newMail);
    EndDialog(kIdOk);
}

}  // namespace chat
