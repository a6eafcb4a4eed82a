// Message box, file dialogs, colour chooser and popup menus: the program's rules through a
// scripted presenter, and the real Qt presenter answered from inside its own modal loop.
#include "CommonDialogs.h"
#include "B5.h"
#include "FakePresenter.h"
#include "PopupMenu.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace chat::platform {
namespace {

using chat::testing::B5;
using test::FakePresenter;

// Runs `answer` with the first modal widget of type T once the modal loop is running.
template <class T> void AnswerModal(std::function<void(T&)> answer) {
    // The zero-delay timer fires only once an event loop runs, so it must be set before the
    // blocking call; the dialog's own modal loop then picks it up while the widget is on screen.
    QTimer::singleShot(0, [answer] {
        T* widget = qobject_cast<T*>(QApplication::activeModalWidget());
        // A QMenu is a popup, not a modal widget, so the modal lookup finds nothing for it and the
        // popup lookup is tried next.
        if (widget == nullptr)
            widget = qobject_cast<T*>(QApplication::activePopupWidget());
        ASSERT_NE(widget, nullptr) << "no " << T::staticMetaObject.className() << " shown";
        answer(*widget);
    });
}

// The content "old" lets a test check at the end that choosing a file never overwrote it.
void Touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("old");
}

// Each filter is description|pattern pairs. Semicolons between patterns become spaces, pairs join
// with ";;", and a trailing bar adds nothing. A description that does not end with its own pattern
// in brackets gets the pattern appended, as "All (*.*)" with "*" shows. A pair with an empty
// description yields an empty filter.
TEST(CommonDialogs, FilterBecomesQtForm) {
    const std::pair<std::string, QString> rows[] = {
        {"Message File (*.mg)|*.mg", QStringLiteral("Message File (*.mg)")},
        {"Message File (*.mg)|*.mg|", QStringLiteral("Message File (*.mg)")},
        {"Text|*.txt;*.log", QStringLiteral("Text (*.txt *.log)")},
        {"Message File (*.mg)|*.mg|All (*.*)|*",
         QStringLiteral("Message File (*.mg);;All (*.*) (*)")},
        {"|*.mg|Named|", QString()},
        {"", QString()},
    };
    for (const auto& [filter, expected] : rows)
        EXPECT_EQ(ToQtFilter(filter), expected) << filter;
}

// Only the file name's own part counts. A dot in a folder name is ignored, a leading dot as in
// ".hidden" is not an extension, and an empty path stays empty.
TEST(CommonDialogs, DefaultExtensionOnlyWhenTheNameHasNone) {
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("/d/talk"), QStringLiteral("/d/talk.mg")},
        {QStringLiteral("/d/talk.mg"), QStringLiteral("/d/talk.mg")},
        {QStringLiteral("/d/talk.txt"), QStringLiteral("/d/talk.txt")},
        {QStringLiteral("/d.v2/talk"), QStringLiteral("/d.v2/talk.mg")},
        {QStringLiteral("/d/.hidden"), QStringLiteral("/d/.hidden.mg")},
        {QString(), QString()},
    };
    for (const auto& [path, expected] : rows)
        EXPECT_EQ(WithDefaultExtension(path, "mg"), expected) << path.toStdString();
}

TEST(CommonDialogs, SaveAddsTheExtensionAndAsksBeforeReplacing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path();
    Touch(folder + "/kept.mg");
    const QString cwd = QDir::currentPath();

    // The fields are one file-dialog answer per dialog shown (nullopt cancels), the answers to the
    // replace question in order, the expected result, and how many replace questions appear.
    struct Row {
        const char* what;
        std::vector<std::optional<QString>> answers;
        std::vector<bool> yesNo;
        std::optional<QString> result;
        int questions;
    };
    const Row rows[] = {
        {"typed without extension", {folder + "/talk"}, {}, folder + "/talk.mg", 0},
        {"typed with one", {folder + "/talk.txt"}, {}, folder + "/talk.txt", 0},
        {"existing file, replace", {folder + "/kept"}, {true}, folder + "/kept.mg", 1},
        {"existing file, no: asked again",
         {folder + "/kept", folder + "/new"},
         {false},
         folder + "/new.mg",
         1},
        {"existing file, no, then cancel",
         {folder + "/kept.mg", std::nullopt},
         {false},
         std::nullopt,
         1},
        {"cancel", {std::nullopt}, {}, std::nullopt, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        FakePresenter presenter;
        ScopedPresenter scope(presenter);
        // The fake presenter hands out the answers in order, one per request.
        presenter.fileAnswers.assign(row.answers.begin(), row.answers.end());
        presenter.yesNoAnswers.assign(row.yesNo.begin(), row.yesNo.end());
        EXPECT_EQ(GetSaveFilePath(nullptr), row.result);
        // The question comes only when the name, after the extension is added, names an existing
        // file. For example, "/kept" becomes "kept.mg", which exists, so one question is asked.
        ASSERT_EQ(presenter.questions.size(), std::size_t(row.questions));
        if (row.questions > 0) {
            EXPECT_TRUE(presenter.questions[0].text.contains(QStringLiteral("kept.mg")));
            EXPECT_EQ(presenter.questions[0].title, QStringLiteral("Client"));
        }
        // Answering no to the replace question opens the dialog again, so there is one file
        // request per scripted answer.
        ASSERT_EQ(presenter.fileRequests.size(), row.answers.size());
        for (const FileDialogRequest& request : presenter.fileRequests) {
            EXPECT_EQ(request.mode, FileDialogRequest::Mode::Save);
            EXPECT_EQ(request.filter, QStringLiteral("Message File (*.mg)"));
            EXPECT_EQ(request.defaultSuffix, QStringLiteral("mg"));
        }
    }
    QFile kept(folder + "/kept.mg");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old");  // choosing never writes
    // Neither choosing nor cancelling may move the process's working directory.
    EXPECT_EQ(QDir::currentPath(), cwd);
}

TEST(CommonDialogs, OpenAddsTheExtensionAndStartsWhereTheUserWasLast) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString cwd = QDir::currentPath();
    FakePresenter presenter;
    ScopedPresenter scope(presenter);
    // The first answer names a file that does not exist; opening only returns the path with ".mg"
    // added.
    presenter.fileAnswers = {dir.path() + "/saved", std::nullopt};
    EXPECT_EQ(GetOpenFilePath(nullptr), dir.path() + "/saved.mg");
    EXPECT_EQ(GetOpenFilePath(nullptr), std::nullopt);
    ASSERT_EQ(presenter.fileRequests.size(), 2u);
    EXPECT_EQ(presenter.fileRequests[0].mode, FileDialogRequest::Mode::Open);
    // The second dialog starts in the folder of the first choice, even though that choice was
    // never opened.
    EXPECT_EQ(presenter.fileRequests[1].directory, dir.path());
    EXPECT_EQ(QDir::currentPath(), cwd);
}

// Qt's own file dialog, answered as a user would: typed name, default extension, and the
// working directory stays where it was.
TEST(CommonDialogs, RealSaveDialogKeepsTheWorkingDirectory) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    {
        // Once this scope ends, the real Qt presenter is back, but the remembered folder stays, so
        // the real dialog opens in the temporary folder.
        FakePresenter presenter;  // makes the real dialog start in the temporary folder
        ScopedPresenter scope(presenter);
        presenter.fileAnswers = {dir.path() + "/first"};
        ASSERT_TRUE(GetOpenFilePath(nullptr).has_value());
    }
    const QString cwd = QDir::currentPath();
    QStringList filters;
    QString suffix;
    // This is registered before GetSaveFilePath blocks inside the dialog's exec.
    AnswerModal<QFileDialog>([&](QFileDialog& dialog) {
        filters = dialog.nameFilters();
        suffix = dialog.defaultSuffix();
        dialog.selectFile(QStringLiteral("typed"));
        // A direct call runs the accept slot at once inside the modal loop, as pressing the
        // dialog's button would.
        QMetaObject::invokeMethod(&dialog, "accept", Qt::DirectConnection);
    });
    // The bare "typed" is resolved against the dialog's folder and gets the default extension.
    EXPECT_EQ(GetSaveFilePath(nullptr), dir.path() + "/typed.mg");
    EXPECT_EQ(filters, QStringList{QStringLiteral("Message File (*.mg)")});
    EXPECT_EQ(suffix, QStringLiteral("mg"));
    EXPECT_EQ(QDir::currentPath(), cwd);
}

TEST(CommonDialogs, MessageBoxHasTheApplicationTitleAndOneButton) {
    {
        FakePresenter presenter;
        ScopedPresenter scope(presenter);
        // The text goes in as Big5 bytes and must come out as the same characters in the box.
        ShowMessageBox(nullptr, B5("連線失敗"));
        ASSERT_EQ(presenter.messages.size(), 1u);
        EXPECT_EQ(presenter.messages[0].title, QStringLiteral("Client"));
        EXPECT_EQ(presenter.messages[0].text, QString::fromUtf8("連線失敗"));
    }
    QString title;
    QString text;
    int buttons = 0;
    AnswerModal<QMessageBox>([&](QMessageBox& box) {
        title = box.windowTitle();
        text = box.text();
        // An Ok-only box has exactly one button; a second one would make this 2.
        buttons = int(box.buttons().size());
        box.button(QMessageBox::Ok)->click();
    });
    ShowMessageBox(nullptr, B5("登入失敗"));
    EXPECT_EQ(title, QStringLiteral("Client"));
    EXPECT_EQ(text, QString::fromUtf8("登入失敗"));
    EXPECT_EQ(buttons, 1);
}

TEST(CommonDialogs, ColourChooserGivesTheColourOrNothing) {
    FakePresenter presenter;
    ScopedPresenter scope(presenter);
    presenter.colorAnswer = QColor(Qt::red);
    EXPECT_EQ(ChooseColor(nullptr), QColor(Qt::red));
    // An empty answer stands for a cancelled chooser and must come back as nullopt, not as an
    // invalid colour.
    presenter.colorAnswer.reset();
    EXPECT_EQ(ChooseColor(nullptr), std::nullopt);
    EXPECT_EQ(presenter.colorRequests, 2);
}

// Resource menu 133 contributes only the first entry; the separators and items appended here make
// the six checked below. "&" marks a mnemonic and "&&" a literal ampersand.
PopupMenu TrayMenu() {
    PopupMenu menu;
    QString error;
    // EXPECT is used rather than ASSERT because this function returns a value.
    EXPECT_TRUE(PopupMenu::Load(133, menu, error)) << error.toStdString();
    menu.AppendSeparator();
    menu.AppendItem(200, "&" + B5("聊天室"));
    menu.AppendItem(201, "&R&&D");
    menu.AppendSeparator();
    menu.AppendItem(20, B5("結束"));
    return menu;
}

TEST(CommonDialogs, PopupMenuFromResourceWithAppendedItems) {
    FakePresenter presenter;
    ScopedPresenter scope(presenter);
    presenter.menuAnswer = 201;
    // The fake presenter returns menuAnswer as the chosen command and records the menu and its
    // position.
    EXPECT_EQ(TrackPopupMenu(nullptr, TrayMenu(), QPoint(40, 50)), 201);
    ASSERT_EQ(presenter.menus.size(), 1u);
    EXPECT_EQ(presenter.menuPositions[0], QPoint(40, 50));
    const std::vector<MenuItem>& items = presenter.menus[0].Items();
    ASSERT_EQ(items.size(), 6u);
    EXPECT_EQ(items[0].id, 32783);
    EXPECT_EQ(items[0].text, B5("主視窗"));
    EXPECT_TRUE(items[1].separator);
    EXPECT_EQ(items[2].text, "&" + B5("聊天室"));
    EXPECT_TRUE(items[4].separator);
    EXPECT_EQ(items[5].id, 20);
}

TEST(CommonDialogs, RealPopupMenuReturnsTheChosenCommand) {
    struct Row {
        // pick indexes menu.actions(), which include the separators, so 2 is the first appended
        // room entry.
        int pick;  // index among the menu's actions, -1 to dismiss
        int expected;
    };
    // Dismissing the menu without a choice must give 0, a value that no entry uses.
    for (const Row& row : {Row{0, 32783}, Row{2, 200}, Row{5, 20}, Row{-1, 0}}) {
        SCOPED_TRACE(row.pick);
        QStringList texts;
        AnswerModal<QMenu>([&](QMenu& menu) {
            for (QAction* action : menu.actions())
                texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            if (row.pick < 0) {
                // Closing the menu triggers no action, so TrackPopupMenu returns 0.
                menu.close();
                return;
            }
            QAction* action = menu.actions()[row.pick];
            // Clicking inside the action's rectangle triggers it the way a user would.
            QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(action).center());
        });
        EXPECT_EQ(TrackPopupMenu(nullptr, TrayMenu(), QPoint(10, 10)), row.expected);
        // The action texts keep the mnemonic ampersands as written, converted from Big5.
        EXPECT_EQ(texts,
                  (QStringList{QString::fromUtf8("主視窗"), "-", QString::fromUtf8("&聊天室"),
                               "&R&&D", "-", QString::fromUtf8("結束")}));
    }
}

}  // namespace
}  // namespace chat::platform
