#include "TemplateDialog.h"

#include "Big5.h"
#include "CommonDialogs.h"
#include "EditFields.h"
#include "Texts.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QWindow>

#include <utility>

namespace chat::platform {

TemplateDialog::TemplateDialog(int templateId, QWidget* parent)
    : QDialog(parent), m_templateId(templateId) {
    // Key presses go to the focused control first; only an application-wide filter sees
    // them before that control, for controls made at any time.
    qApp->installEventFilter(this);
}

TemplateDialog::~TemplateDialog() = default;

void TemplateDialog::SetBuildOptions(BuildOptions options) {
    m_buildOptions = std::move(options);
}

bool TemplateDialog::Build() {
    if (m_created)
        return true;
    if (!LoadDialogTemplate(m_templateId, m_template, m_createError))
        return false;
    BuiltDialog built = BuildDialog(m_template, *this, m_buildOptions);
    m_controls = std::move(built.controls);
    m_created = true;

    for (const BuiltControl& control : m_controls) {
        auto* button = qobject_cast<QPushButton*>(control.widget);
        if (button == nullptr)
            continue;
        if (control.id == kIdOk)
            connect(button, &QPushButton::clicked, this, [this] { OnOK(); });
        else if (control.id == kIdCancel)
            connect(button, &QPushButton::clicked, this, [this] { OnCancel(); });
    }
    for (const TextBinding& binding : m_textBindings) {
        if (auto* edit = Item<QLineEdit>(binding.id); edit != nullptr && binding.maxChars > 0)
            edit->setMaxLength(binding.maxChars);
    }

    OnInitDialog();
    return true;
}

bool TemplateDialog::Create() {
    if (m_created)
        return true;
    if (!Build())
        return false;
    if (m_template.Has(kWindowVisible))
        show();
    return true;
}

int TemplateDialog::DoModal() {
    if (!Build())
        return kFailed;
    // Not QDialog::exec(): its run ends whenever the window is hidden, and the main window
    // runs modally for the whole session yet hides on Escape. Only EndDialog ends this run.
    const bool wasShowModal = testAttribute(Qt::WA_ShowModal);
    setAttribute(Qt::WA_ShowModal, true);  // application-modal unless told otherwise
    setResult(0);
    QEventLoop run;
    QEventLoop* outer = std::exchange(m_modalRun, &run);
    const QPointer<TemplateDialog> self(this);
    show();
    run.exec(QEventLoop::DialogExec);
    if (self == nullptr)
        return kIdCancel;
    m_modalRun = outer;
    setAttribute(Qt::WA_ShowModal, wasShowModal);
    return result();
}

void TemplateDialog::EndDialog(int result) {
    done(result);
    if (m_modalRun != nullptr)
        m_modalRun->exit();
}

void TemplateDialog::OnInitDialog() {
    MembersToControls();
}

bool TemplateDialog::FilterKey(QKeyEvent&) {
    return false;
}

void TemplateDialog::OnOK() {
    if (ControlsToMembers())
        EndDialog(kIdOk);
}

void TemplateDialog::OnCancel() {
    EndDialog(kIdCancel);
}

void TemplateDialog::accept() {
    OnOK();
}

void TemplateDialog::reject() {
    OnCancel();
}

QWidget* TemplateDialog::Control(int id) const {
    if (id == kNoId)
        return nullptr;
    for (const BuiltControl& control : m_controls) {
        if (control.id == id)
            return control.widget;
    }
    return nullptr;
}

bool TemplateDialog::CreateWithoutActivating() {
    // Before the first show, which may come from Create() itself (a "visible" template):
    // the attribute reaches the window system when the native window is made.
    setAttribute(Qt::WA_ShowWithoutActivating, true);
    const bool created = Create();
    if (created)
        showNormal();
    // For later shows the window comes forward again; the attribute has been copied to
    // the native window's own property, which the window system reads at every show.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    if (QWindow* handle = windowHandle())
        handle->setProperty("_q_showWithoutActivating", QVariant());
    return created;
}

void TemplateDialog::EnableControl(int id, bool enable) {
    if (QWidget* control = Control(id))
        control->setEnabled(enable);
}

void TemplateDialog::ShowControl(int id, bool show) {
    if (QWidget* control = Control(id))
        control->setVisible(show);
}

void TemplateDialog::FocusControl(int id) {
    if (QWidget* control = Control(id))
        control->setFocus(Qt::OtherFocusReason);
}

QRect TemplateDialog::ControlScreenRect(int id) const {
    const QWidget* control = Control(id);
    if (control == nullptr)
        return {};
    return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
}

int TemplateDialog::FocusedControlId() const {
    // The focus may sit in a part of a control (the viewport of a list or text field):
    // the control is the nearest ancestor that carries an id.
    for (const QWidget* widget = focusWidget(); widget != nullptr && widget != this;
         widget = widget->parentWidget()) {
        const int id = ControlId(widget);
        if (id != kNoId)
            return id;
    }
    return 0;
}

void TemplateDialog::SetTitle(std::string_view text) {
    setWindowTitle(big5::ToQString(text));
}

bool TemplateDialog::ControlTextBytes(int id, std::string& out) const {
    const QWidget* control = Control(id);
    return control != nullptr && big5::FromQString(ControlText(*control), out);
}

bool TemplateDialog::SetControlTextBytes(int id, std::string_view text) {
    QWidget* control = Control(id);
    return control != nullptr && SetControlText(*control, big5::ToQString(text));
}

void TemplateDialog::BindText(int id, std::string* member, int maxChars) {
    m_textBindings.push_back(TextBinding{id, member, maxChars});
    if (auto* edit = Item<QLineEdit>(id); edit != nullptr && maxChars > 0)
        edit->setMaxLength(maxChars);
}

void TemplateDialog::BindCheck(int id, int* member) {
    m_checkBindings.push_back(CheckBinding{id, member});
}

bool TemplateDialog::ControlsToMembers(int* failedId) {
    std::vector<std::string> values;
    values.reserve(m_textBindings.size());
    for (const TextBinding& binding : m_textBindings) {
        QWidget* control = Control(binding.id);
        std::string bytes;
        if (control == nullptr) {
            values.push_back(*binding.member);
            continue;
        }
        if (!big5::FromQString(ControlText(*control), bytes)) {
            if (failedId != nullptr)
                *failedId = binding.id;
            ShowMessageBox(this, text::kNotBig5);
            control->setFocus(Qt::OtherFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(control))
                edit->selectAll();
            return false;
        }
        values.push_back(std::move(bytes));
    }
    for (std::size_t i = 0; i < m_textBindings.size(); ++i)
        *m_textBindings[i].member = std::move(values[i]);
    for (const CheckBinding& binding : m_checkBindings) {
        if (const auto* box = Item<QCheckBox>(binding.id))
            *binding.member = box->isChecked() ? 1 : 0;
    }
    return true;
}

bool TemplateDialog::MembersToControls() {
    bool all = true;
    for (const TextBinding& binding : m_textBindings) {
        QWidget* control = Control(binding.id);
        if (control != nullptr && !SetControlText(*control, big5::ToQString(*binding.member)))
            all = false;
    }
    for (const CheckBinding& binding : m_checkBindings) {
        if (auto* box = Item<QCheckBox>(binding.id))
            box->setChecked(*binding.member != 0);
    }
    return all;
}

bool TemplateDialog::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    auto* receiver = static_cast<QWidget*>(watched);
    if (receiver != this && !isAncestorOf(receiver))
        return false;
    return RouteKeyPress(receiver, static_cast<QKeyEvent*>(event));
}

// Qt hands a key press to the focused control and, while nobody accepts it, to each parent
// up to the window; the application filter sees every one of those steps. FilterKey must
// see the press once, before anyone handles it. So at the first step we ask FilterKey and,
// when it lets the press pass, deliver it ourselves along the whole chain; the remaining
// steps of Qt's own delivery are then swallowed, keeping the press's accepted state.
bool TemplateDialog::RouteKeyPress(QWidget* receiver, QKeyEvent* event) {
    if (event == m_passing)
        return false;  // our own delivery: let each control handle it
    if (event == m_delivered && m_deliveredAt != nullptr && receiver->isAncestorOf(m_deliveredAt)) {
        m_deliveredAt = receiver;
        if (receiver == this)
            m_delivered = nullptr;
        event->ignore();
        return true;
    }
    m_delivered = nullptr;
    if (FilterKey(*event)) {
        event->accept();
        return true;
    }
    const QEvent* outer = m_passing;
    m_passing = event;
    QPointer<QWidget> guard(receiver);
    QCoreApplication::instance()->notify(receiver, event);
    m_passing = outer;
    if (!event->isAccepted() && guard != nullptr && receiver != this) {
        m_delivered = event;
        m_deliveredAt = receiver;
    }
    return true;
}

}  // namespace chat::platform
