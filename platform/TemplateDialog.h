#pragma once
// The base of every window of the program: a dialog built from a template (res/templates),
// with the window operations the window classes rely on. A window class derives from it,
// binds its members in its constructor, does its start-up in OnInitDialog, connects its
// controls there, and may look at every key press in FilterKey.
//
// Life of a window:
//   construct (template id, parent) -> Create() or DoModal()
//     Create/DoModal build the controls, then run OnInitDialog (which by default copies the
//     bound members into the controls). Create shows the window when its template has the
//     "visible" style; DoModal shows it and returns when it ends.
//   Ending: EndDialog(result). OK (id 1) runs OnOK, Cancel (id 2, Escape, the close box)
//   runs OnCancel. In a modal run that ends the run with 1 or 2; a modeless window is only
//   hidden and lives on until it is destroyed.

#include "DialogBuilder.h"
#include "DialogTemplate.h"

#include <QDialog>
#include <QPointer>
#include <QRect>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

class QEventLoop;
class QKeyEvent;

namespace chat::platform {

class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;
    static constexpr int kFailed = -1;  // DoModal when the template cannot be built

    explicit TemplateDialog(int templateId, QWidget* parent = nullptr);
    ~TemplateDialog() override;

    // Build options (font, control factories) for Create/DoModal; call before them.
    void SetBuildOptions(BuildOptions options);

    // Builds the window (not yet shown unless its template says "visible") and runs
    // OnInitDialog. False when the template cannot be loaded; CreateError() tells why.
    bool Create();
    // Builds when needed, runs the window modally and returns 1 (OK) or 2 (Cancel), or
    // kFailed when the template cannot be built. The run ends with EndDialog only: the
    // window may be hidden and shown again meanwhile.
    int DoModal();
    const QString& CreateError() const { return m_createError; }
    // Ends the dialog with `result`: a modal run returns it, a modeless window hides.
    void EndDialog(int result);

    // Controls by template id; nullptr for an unknown id or before Create.
    QWidget* Control(int id) const;
    template <class T> T* Item(int id) const { return qobject_cast<T*>(Control(id)); }
    // As Create(), and then shows the window without taking the keyboard from the window
    // that has it; shown again later, it comes forward as usual.
    bool CreateWithoutActivating();

    void EnableControl(int id, bool enable = true);
    void ShowControl(int id, bool show = true);
    void FocusControl(int id);
    // The control's rectangle in screen coordinates; empty for an unknown id.
    QRect ControlScreenRect(int id) const;
    // Id of the control of this window that has the keyboard focus; 0 when none has.
    int FocusedControlId() const;
    // Window title and control texts as code page 950 bytes. ControlTextBytes is false for
    // an unknown id or a text with a character that code page 950 cannot hold (`out` is
    // then unspecified).
    void SetTitle(std::string_view text);
    bool ControlTextBytes(int id, std::string& out) const;
    bool SetControlTextBytes(int id, std::string_view text);

    // Data exchange. An edit (or label) is bound to a string of code page 950 bytes, a
    // check box to an int (0 or 1). `maxChars` > 0 limits the edit's input to that many
    // characters as well.
    void BindText(int id, std::string* member, int maxChars = 0);
    void BindCheck(int id, int* member);
    // Controls to members. When a bound edit holds a character that code page 950 cannot
    // hold, no member changes, the user is told so in a message box, the edit gets the
    // focus and the result is false (`failedId` names the edit).
    bool ControlsToMembers(int* failedId = nullptr);
    // Members to controls. A member longer than its edit's limit is refused rather than
    // cut: that edit keeps its text and the result is false.
    bool MembersToControls();

    void accept() override;  // OnOK
    void reject() override;  // OnCancel

protected:
    // Runs once the controls exist. The default copies the members into the controls.
    virtual void OnInitDialog();
    // Sees every key press of this window and of each of its controls before the control
    // or the dialog handles it. Return true to consume the key.
    virtual bool FilterKey(QKeyEvent& event);
    // OK (button 1, Enter on the default button): controls to members, then EndDialog(1).
    virtual void OnOK();
    // Cancel (button 2, Escape, the close box): EndDialog(2).
    virtual void OnCancel();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct TextBinding {
        int id;
        std::string* member;
        int maxChars;
    };
    struct CheckBinding {
        int id;
        int* member;
    };

    bool Build();
    bool RouteKeyPress(QWidget* receiver, QKeyEvent* event);

    int m_templateId;
    BuildOptions m_buildOptions;
    DialogTemplate m_template;
    std::vector<BuiltControl> m_controls;
    bool m_created = false;
    QString m_createError;
    QEventLoop* m_modalRun = nullptr;  // the run of DoModal, while it lasts
    std::vector<TextBinding> m_textBindings;
    std::vector<CheckBinding> m_checkBindings;

    // Key routing state: the press being handed on to the controls after FilterKey let it
    // pass, and a press whose delivery already went up the chain (see RouteKeyPress).
    const QEvent* m_passing = nullptr;
    const QEvent* m_delivered = nullptr;
    QPointer<QWidget> m_deliveredAt;
};

}  // namespace chat::platform
