#pragma once
// The message viewer: shows saved message files outside any conversation. Each use of the
// main window's file command makes a new one; closing it (its button, Escape, the close
// box) ends it. Its save command writes the file last opened in it, or the empty
// document when none was, always as a message file.

#include "ConversationDialog.h"

namespace chat {

class CShowDlg : public platform::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::Viewer::kTemplate;
    static constexpr int kDisplay = res::Viewer::kDisplay;
    static constexpr int kSave = res::Viewer::kSave;
    static constexpr int kOpen = res::Viewer::kOpen;

    explicit CShowDlg(QWidget* parent = nullptr);

    void SetContext(const ConversationContext& context) { m_context = context; }
    CAutoRichEditCtrl* display() const { return m_display; }

    void OnOpenFile();
    void OnSaveFile();
    // Shows a document as if it had been opened from a file; a large one is read a slice
    // at a time (see CAutoRichEditCtrl::DisplayDocumentInSlices).
    void ShowFile(const std::string& text);

    TranscriptSearch* search() const { return m_search; }

protected:
    void OnInitDialog() override;
    bool FilterKey(QKeyEvent& event) override;
    void OnCancel() override;

private:
    ConversationContext m_context;
    CAutoRichEditCtrl* m_display = nullptr;
    TranscriptSearch* m_search = nullptr;
    std::string m_shown;
};

}  // namespace chat
