#pragma once
// The about box: the application icon, the version and one more line. F1 in the main
// window opens it.

#include "ResourceIds.h"
#include "SkinnedDialog.h"

namespace chat {

class CAboutDlg : public platform::SkinnedDialog {
    Q_OBJECT
public:
    static constexpr int kTemplate = res::About::kTemplate;
    CAboutDlg() : SkinnedDialog(kTemplate) {}
};

}  // namespace chat
