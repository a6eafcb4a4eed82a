// The application's start-up: the main window runs modally for the whole session, yet
// every other window of the program (viewers, the tray icon's) stays usable.
#include "CClientApp.h"
#include "CClientDlg.h"
#include "CShowDlg.h"
#include "FakePresenter.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace chat;

namespace {

template <class T> T* TopLevel() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<T*>(widget); found && found->isVisible())
            return found;
    return nullptr;
}

TEST(AppTest, ViewerOpenedDuringTheModalRunTakesInput) {
    platform::test::FakePresenter presenter;
    platform::ScopedPresenter scoped(presenter);
    bool viewerAsked = false;
    QTimer::singleShot(0, [&] {
        CClientDlg* main = TopLevel<CClientDlg>();
        ASSERT_NE(main, nullptr);
        main->OnOpenViewer();
        CShowDlg* viewer = TopLevel<CShowDlg>();
        ASSERT_NE(viewer, nullptr);
        // A click on its open button, through the window system as a user's would come,
        // reaches it: the file dialog is asked for.
        QWidget* open = viewer->Control(CShowDlg::kOpen);
        QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {},
                          open->mapTo(viewer, open->rect().center()));
        viewerAsked = presenter.fileRequests.size() == 1;
        main->OnExit();
    });
    StartOptions options;
    options.dataFolder = QStringLiteral(CHAT_SOURCE_DIR "/res");
    CClientApp app;
    EXPECT_EQ(app.InitInstance(options), 0);
    EXPECT_TRUE(viewerAsked);
}

}  // namespace
