#include "CShowDlg.h"

#include "MessageFile.h"
#include "Transcript.h"
#include "TranscriptSearch.h"

#include <QFileInfo>
#include <QPushButton>

namespace chat {

CShowDlg::CShowDlg(QWidget* parent) : SkinnedDialog(kTemplate, parent), m_shown(kEmptyDocument) {
    SetBuildOptions(AutoRichEditBuildOptions());
}

void CShowDlg::OnInitDialog() {
    SkinnedDialog::OnInitDialog();
    m_display = Item<CAutoRichEditCtrl>(kDisplay);
    if (m_display) {
        m_display->SetPictureFolder(m_context.pictureFolder);
        m_display->SetLinksEnabled(true);
        m_search = new TranscriptSearch(*m_display, *this);
    }
    if (auto* open = Item<QPushButton>(kOpen))
        connect(open, &QPushButton::clicked, this, &CShowDlg::OnOpenFile);
    if (auto* save = Item<QPushButton>(kSave))
        connect(save, &QPushButton::clicked, this, &CShowDlg::OnSaveFile);
}

bool CShowDlg::FilterKey(QKeyEvent& event) {
    return m_search && m_search->HandleKey(event);
}

void CShowDlg::ShowFile(const std::string& text) {
    if (!m_display)
        return;
    m_display->HideSelection(true);
    // A large file is read a slice at a time: the window answers meanwhile, and closing it
    // ends the reading.
    m_display->DisplayDocumentInSlices(text);
    m_display->HideSelection(false);
    m_shown = text;
}

void CShowDlg::OnOpenFile() {
    // Most files shown here are the automatic logs: the dialog starts among them, in the
    // account's own folder once logged in.
    QString startIn;
    if (m_context.log && QFileInfo(m_context.log->AccountFolder()).isDir())
        startIn = m_context.log->AccountFolder();
    else if (!m_context.logFolder.isEmpty() && QFileInfo(m_context.logFolder).isDir())
        startIn = m_context.logFolder;
    if (auto text = OpenMessageFile(this, startIn))
        ShowFile(*text);
}

void CShowDlg::OnSaveFile() {
    SaveMessageFile(this, m_shown);
}

void CShowDlg::OnCancel() {
    // Nothing refers to a closed viewer, so it goes for good.
    SkinnedDialog::OnCancel();
    deleteLater();
}

}  // namespace chat
