/*
 * Edits the own password, nickname and e-mail address, each behind a check box that enables its
 * field. Values move between the controls and the bound members through the base dialog's
 * transfer. OnInitDialog fills the members from the session's record before the base puts them
 * into the controls. Each handler pulls the controls back into the members first, so Changes reads
 * only the members.
 */
#include "CChDataDlg.h"

#include "Checks.h"
#include "CommonDialogs.h"

#include <QCheckBox>
#include <QPushButton>

namespace chat {

CChDataDlg::CChDataDlg() : SkinnedDialog(kTemplate) {
    BindCheck(kPasswordCheck, &m_changePassword);
    BindText(kPassword, &m_editPassword);
    BindCheck(kNicknameCheck, &m_changeNickname);
    BindText(kNickname, &m_editNickname);
    BindCheck(kMailCheck, &m_changeMail);
    BindText(kMail, &m_editMail);
}

// The edits start disabled to match the unticked boxes; without a session or a record for the
// account, nickname and mail stay empty, and the password field is always empty.
void CChDataDlg::OnInitDialog() {
    EnableControl(kMail, false);
    EnableControl(kPassword, false);
    EnableControl(kNickname, false);
    if (m_session) {
        if (const UserRecord* record = m_session->roster().FindUser(m_session->Account())) {
            m_editNickname = record->nickname;
            m_editMail = record->mail;
        }
    }
    SkinnedDialog::OnInitDialog();  // members to controls
    const auto onToggle = [this](int id, void (CChDataDlg::*handler)()) {
        if (auto* box = Item<QCheckBox>(id))
            connect(box, &QCheckBox::clicked, this, handler);
    };
    onToggle(kPasswordCheck, &CChDataDlg::OnPasswordCheck);
    onToggle(kNicknameCheck, &CChDataDlg::OnNicknameCheck);
    onToggle(kMailCheck, &CChDataDlg::OnMailCheck);
    if (auto* submit = Item<QPushButton>(kSubmit))
        connect(submit, &QPushButton::clicked, this, &CChDataDlg::OnSubmit);
}

// ticked refers to the box's own member, so it holds the state that ControlsToMembers has just
// stored, not the state before the click.
void CChDataDlg::OnCheck(int edit, const int& ticked) {
    ControlsToMembers();
    EnableControl(edit, ticked == 1);
}

void CChDataDlg::OnPasswordCheck() {
    OnCheck(kPassword, m_changePassword);
}
void CChDataDlg::OnNicknameCheck() {
    OnCheck(kNickname, m_changeNickname);
}
void CChDataDlg::OnMailCheck() {
    OnCheck(kMail, m_changeMail);
}

AccountChanges CChDataDlg::Changes() const {
    AccountChanges changes;
    if (m_changePassword)
        changes.password = m_editPassword;
    if (m_changeNickname)
        changes.nickname = m_editNickname;
    if (m_changeMail)
        changes.mail = m_editMail;
    return changes;
}

// Only ticked values are checked, password first; the first problem is shown, its field is focused
// and the dialog stays open.
void CChDataDlg::OnSubmit() {
    if (!ControlsToMembers())
        return;
    const AccountChanges changes = Changes();
    std::optional<std::string_view> problem;
    int field = 0;
    if (changes.password && (problem = CheckPassword(*changes.password)))
        field = kPassword;
    else if (changes.nickname && (problem = CheckNickname(*changes.nickname)))
        field = kNickname;
    else if (changes.mail && (problem = CheckMail(*changes.mail)))
        field = kMail;
    if (problem) {
        platform::ShowMessageBox(this, *problem);
        FocusControl(field);
        return;
    }
    EndDialog(kIdOk);
}

}  // namespace chat
