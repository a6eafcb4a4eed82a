#pragma once
// The seam between the program and everything that blocks for the user's answer: message
// boxes, questions, file dialogs, the colour chooser and popup menus. The window operations
// (CommonDialogs.h, PopupMenu.h) hold the program's rules (texts, filters, default
// extension, overwrite question); a presenter only asks the user. The real presenter uses
// Qt's dialogs; offscreen tests install their own with ScopedPresenter, answer each request
// and record what was shown.

#include <QColor>
#include <QPoint>
#include <QString>

#include <optional>

class QWidget;

namespace chat::platform {

class PopupMenu;

struct FileDialogRequest {
    enum class Mode { Open, Save };
    Mode mode = Mode::Open;
    QString filter;         // Qt form: "Message File (*.mg)"
    QString defaultSuffix;  // without the dot: "mg"
    QString directory;      // where the dialog starts
};

class ModalPresenter {
public:
    virtual ~ModalPresenter() = default;

    // A modal box with `text`, the title `title` and one OK button.
    virtual void ShowMessage(QWidget* owner, const QString& title, const QString& text) = 0;
    // A modal Yes/No question; true for Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& title, const QString& text) = 0;
    // The path the user chose or typed (absolute), or nothing on cancel.
    virtual std::optional<QString> ChooseFile(QWidget* owner, const FileDialogRequest& request) = 0;
    // The chosen colour, or nothing on cancel.
    virtual std::optional<QColor> ChooseColor(QWidget* owner, const QColor& initial) = 0;
    // The chosen command id, or 0 when the menu was dismissed.
    virtual int TrackMenu(QWidget* owner, const PopupMenu& menu, const QPoint& globalPos) = 0;
};

// The presenter in use: the one installed last by a live ScopedPresenter, else Qt's.
ModalPresenter& Presenter();

// Installs `presenter` for its own lifetime and restores the previous one afterwards.
class ScopedPresenter {
public:
    explicit ScopedPresenter(ModalPresenter& presenter);
    ~ScopedPresenter();
    ScopedPresenter(const ScopedPresenter&) = delete;
    ScopedPresenter& operator=(const ScopedPresenter&) = delete;

private:
    ModalPresenter* m_previous;
};

}  // namespace chat::platform
