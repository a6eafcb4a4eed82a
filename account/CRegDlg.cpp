#include "CRegDlg.h"

#include "ClientSession.h"
#include "Checks.h"
#include "CommonDialogs.h"
#include "Protocol.h"

#include <QKeyEvent>
#include <QPushButton>

namespace chat {

CRegDlg::CRegDlg() : SkinnedDialog(kTemplate, nullptr, kCentreValue) {
    BindText(1008, &m_newAccount);
    BindText(1009, &m_newPassword);
    BindText(1014, &m_newNickname);
    BindText(1015, &m_newMail);
}

bool CRegDlg::OnInitDialog() {
    const bool result = SkinnedDialog::OnInitDialog();
    if (auto* submit = Item<QPushButton>(kSubmit))
        connect(submit, &QPushButton::clicked, this, &CRegDlg::OnSubmit);
    return result;
}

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
    int field = 1008;
    if (!problem && (problem = CheckPassword(m_newPassword)))
        field = 1009;
    if (!problem && (problem = CheckNickname(m_newNickname)))
        field = 1014;
    if (!problem && (problem = CheckMail(m_newMail)))
        field = 1015;
    if (problem) {
        platform::ShowMessageBox(this, *problem);
        FocusControl(field);
        return;
    }
    m_request = request::Registration(m_newAccount, m_newPassword, m_newNickname, m_newMail);
    EndDialog(kIdOk);
}

}  // namespace chat
