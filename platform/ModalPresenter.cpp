/*
 * Shows message boxes, file and colour dialogs and popup menus through the ModalPresenter
 * interface. A QtPresenter is used unless a ScopedPresenter has installed another presenter, which
 * it holds only until it is destroyed.
 */
#include "ModalPresenter.h"

#include "Big5.h"
#include "PopupMenu.h"

#include <QAction>
#include <QColorDialog>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>

namespace chat::platform {

namespace {

// Each call opens a modal Qt dialog or menu and waits until the user closes it.
class QtPresenter final : public ModalPresenter {
public:
    void ShowMessage(QWidget* owner, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::NoIcon, title, text, QMessageBox::Ok, owner);
        box.exec();
    }

    bool AskYesNo(QWidget* owner, const QString& title, const QString& text) override {
        QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Yes | QMessageBox::No,
                        owner);
        // No is the default, so pressing Enter does not confirm.
        box.setDefaultButton(QMessageBox::No);
        return box.exec() == QMessageBox::Yes;
    }

    std::optional<QString> ChooseFile(QWidget* owner, const FileDialogRequest& request) override {
        QFileDialog dialog(owner, QString(), request.directory, request.filter);
        const bool save = request.mode == FileDialogRequest::Mode::Save;
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        dialog.setDefaultSuffix(request.defaultSuffix);
        // The overwrite question is asked by the caller, after the default extension is in
        // place, so that it names the file that will really be written.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        // A cancelled dialog gives nullopt; only the first selected file is returned.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return dialog.selectedFiles().constFirst();
    }

    std::optional<QColor> ChooseColor(QWidget* owner, const QColor& initial) override {
        // An invalid initial colour starts the picker at black; a cancelled picker returns an
        // invalid colour, which becomes nullopt.
        const QColor color = QColorDialog::getColor(initial.isValid() ? initial : Qt::black, owner);
        if (!color.isValid())
            return std::nullopt;
        return color;
    }

    // Items become actions in menu order, each storing its id as data; the item texts are Big5
    // bytes and are converted first.
    int TrackMenu(QWidget* owner, const PopupMenu& menu, const QPoint& globalPos) override {
        QMenu qmenu(owner);
        for (const MenuItem& item : menu.Items()) {
            if (item.separator) {
                qmenu.addSeparator();
                continue;
            }
            QAction* action = qmenu.addAction(big5::ToQString(item.text));
            action->setData(item.id);
        }
        // The owner comes to the front first, so that a click elsewhere closes the menu.
        if (owner != nullptr)
            owner->activateWindow();
        const QAction* chosen = qmenu.exec(globalPos);
        // Dismissing the menu without a choice returns 0.
        return chosen != nullptr ? chosen->data().toInt() : 0;
    }
};

// The one installed presenter, or nullptr while none is installed.
ModalPresenter*& Installed() {
    static ModalPresenter* installed = nullptr;
    return installed;
}

}  // namespace

// Looked up on each call, so a presenter installed later takes effect on the next call.
ModalPresenter& Presenter() {
    static QtPresenter qtPresenter;
    ModalPresenter* installed = Installed();
    return installed != nullptr ? *installed : qtPresenter;
}

// Keeps the presenter installed before this one, so nested scopes unwind in reverse order.
ScopedPresenter::ScopedPresenter(ModalPresenter& presenter) : m_previous(Installed()) {
    Installed() = &presenter;
}

// Puts back the previous presenter, or none, so scopes must end in the reverse order of their
// start.
ScopedPresenter::~ScopedPresenter() {
    Installed() = m_previous;
}

}  // namespace chat::platform
