// The popup menus of the main window and what their entries do, the image buttons' hover
// and click rules, and the pictures behind every dialog.
#include "B5.h"
#include "CAboutDlg.h"
#include "CChDataDlg.h"
#include "CClientDlg.h"
#include "CRegDlg.h"
#include "ClientSettings.h"
#include "FakePresenter.h"
#include "Resources.h"
#include "SoundPlayer.h"
#include "WindowMenus.h"

#include <QApplication>
#include <QAudioDevice>
#include <QLabel>
#include <QMediaDevices>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace chat;
using chat::platform::test::FakePresenter;
using chat::testing::B5;

namespace {

const QString kPictures = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGpic");
const QString kSounds = QStringLiteral(CHAT_SOURCE_DIR "/res/MSGmusic");
// The placement code with which the program's windows ask for a centred background.
constexpr int kCentred = platform::SkinnedDialog::kCentred;
static_assert(kCentred == 750);

// A menu as lines: "id text", "-" for a separator.
std::vector<std::string> Lines(const platform::PopupMenu& menu) {
    std::vector<std::string> lines;
    for (const platform::MenuItem& item : menu.Items())
        lines.push_back(item.separator ? "-" : std::to_string(item.id) + " " + item.text);
    return lines;
}

TEST(WindowMenusTest, TrayMenuWithNothingOpen) {
    EXPECT_EQ(Lines(BuildTrayMenu({}, {})),
              (std::vector<std::string>{"32783 " + B5("主視窗"), "-", "20 " + B5("結束")}));
}

TEST(WindowMenusTest, AtMostFiveEntriesOfEachKindInOpeningOrder) {
    const std::vector<std::string> rooms{"r1", "r2", "r3", "r4", "r5", "r6", "r7"};
    EXPECT_EQ(Lines(BuildTrayMenu(rooms, {"bob", "a&b"})),
              (std::vector<std::string>{"32783 " + B5("主視窗"), "-", "200 &r1", "201 &r2",
                                        "202 &r3", "203 &r4", "204 &r5", "-", "205 &bob",
                                        "206 &a&b", "-", "20 " + B5("結束")}));
}

TEST(WindowMenusTest, ContextMenuFollowsTheLoginAndHasNoExitEntry) {
    EXPECT_EQ(Lines(BuildContextMenu(false, {}, {})),
              std::vector<std::string>{"32779 " + B5("登入")});
    // Talks without rooms follow the first item directly, after their separator.
    EXPECT_EQ(Lines(BuildContextMenu(true, {}, {"amy"})),
              (std::vector<std::string>{"32781 " + B5("登出"), "-", "205 &amy"}));
}

class MainWindowSkinTest : public ::testing::Test {
protected:
    FakePresenter presenter;
    platform::ScopedPresenter scoped{presenter};
    std::unique_ptr<CClientDlg> dlg;

    void SetUp() override {
        dlg = std::make_unique<CClientDlg>(kPictures, kSounds);
        dlg->SetBackground(136, kCentred);
        ASSERT_TRUE(dlg->Create());
        dlg->show();
        QApplication::setActiveWindow(dlg.get());
    }
    void LogIn() { dlg->session().Dispatch("<STATUS>Login Succeed.</STATUS>"); }
    void Move(QPoint p) { QTest::mouseMove(dlg.get(), p); }
    // Whether the picture of `index` (1 to 9) shows its hover face.
    bool Hovered(int index) {
        const ImageButtons::Entry& entry = ImageButtons::kEntries[std::size_t(index - 1)];
        const QImage shown = dlg->Item<QLabel>(entry.labelId)->pixmap().toImage();
        return shown == platform::LoadBitmap(entry.hoverFace).toImage();
    }
    QRect Drawn(int index) {
        const QLabel* label =
            dlg->Item<QLabel>(ImageButtons::kEntries[std::size_t(index - 1)].labelId);
        return QRect(label->mapTo(dlg.get(), QPoint(0, 0)), label->size());
    }
};

TEST_F(MainWindowSkinTest, PicturesAreHitExactlyWhereTheyAreDrawn) {
    const QRect login = Drawn(1);
    // The pictures stand where the window's template puts them: 20 to 76 from the top.
    EXPECT_EQ(login.top(), 20);
    EXPECT_EQ(login.bottom(), 76);
    const int x = login.center().x();
    for (const auto& [y, hover] :
         std::vector<std::pair<int, bool>>{{19, false}, {20, true}, {76, true}, {77, false}}) {
        Move({x, y});
        EXPECT_EQ(dlg->imageButtons().hoverIndex(), hover ? 1 : 0) << "y " << y;
        EXPECT_EQ(Hovered(1), hover) << "y " << y;
    }
    // Its left and right edges are its own; the next pixel belongs to its neighbour.
    Move({login.left(), 40});
    EXPECT_EQ(dlg->imageButtons().hoverIndex(), 1);
    Move({login.right(), 40});
    EXPECT_EQ(dlg->imageButtons().hoverIndex(), 1);
    Move({login.right() + 1, 40});
    EXPECT_EQ(dlg->imageButtons().hoverIndex(), 3);  // 結束 stands right of 登入
}

TEST_F(MainWindowSkinTest, PictureLightsUpOverItsTinyCommandButtonToo) {
    QWidget* button = dlg->Control(CClientDlg::kLogin);
    ASSERT_TRUE(Drawn(1).contains(QRect(button->mapTo(dlg.get(), QPoint(0, 0)), button->size())));
    QTest::mouseMove(button, QPoint(2, 2));
    EXPECT_TRUE(Hovered(1));
}

TEST_F(MainWindowSkinTest, MovingFromOnePictureToTheNextSwapsBothFacesInOneStep) {
    Move(Drawn(2).center());
    EXPECT_TRUE(Hovered(2));
    Move(Drawn(1).center());
    EXPECT_TRUE(Hovered(1));
    EXPECT_FALSE(Hovered(2));
    Move({650, 380});  // off every picture: the last one goes back
    EXPECT_FALSE(Hovered(1));
    EXPECT_EQ(dlg->imageButtons().hoverIndex(), 0);
}

TEST_F(MainWindowSkinTest, ClickRunsTheCommandOnlyWhileItsButtonIsEnabled) {
    // New room (index 4) before login: its button is disabled, nothing happens.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, Drawn(4).center());
    EXPECT_TRUE(presenter.messages.empty());
    LogIn();
    // After login it runs: an empty room name is refused with its message.
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, Drawn(4).center());
    ASSERT_EQ(presenter.messages.size(), 1u);
    // Between two pictures nothing runs.
    const int gap = (Drawn(8).right() + Drawn(4).left()) / 2;
    ASSERT_LT(Drawn(8).right(), gap);
    QTest::mouseClick(dlg.get(), Qt::LeftButton, {}, QPoint(gap, 40));
    EXPECT_EQ(presenter.messages.size(), 1u);
}

TEST_F(MainWindowSkinTest, MenuEntriesShowTheirWindowsAndNothingForAPlaceLeft) {
    LogIn();
    dlg->session().OnEnterRoom("tea");
    dlg->session().OnEnterRoom("cafe");
    dlg->session().OnOpenTalk("bob");
    auto* tea = dlg->windows().Room(dlg->session().windows().rooms()[0]);
    auto* bob = dlg->windows().Talk(dlg->session().windows().talks()[0]);
    tea->hide();
    bob->hide();
    dlg->tray().RunMenuCommand(200);
    EXPECT_TRUE(tea->isVisible());
    dlg->tray().RunMenuCommand(205);
    EXPECT_TRUE(bob->isVisible());
    dlg->tray().RunMenuCommand(202);  // no third room
    dlg->tray().RunMenuCommand(209);
    // The main window's entry hides every conversation and shows the main window.
    dlg->hide();
    dlg->tray().RunMenuCommand(kShowMainWindow);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(tea->isVisible());
    EXPECT_FALSE(bob->isVisible());
}

TEST_F(MainWindowSkinTest, TrayMenuShowsTheWindowEntriesAndItsExitEnds) {
    LogIn();
    dlg->session().OnEnterRoom("tea");
    presenter.menuAnswer = 20;
    dlg->tray().OnActivated(QSystemTrayIcon::DoubleClick);  // ignored
    EXPECT_TRUE(presenter.menus.empty());
    dlg->tray().OnActivated(QSystemTrayIcon::Context);
    ASSERT_EQ(presenter.menus.size(), 1u);
    // main, -, tea, -, the sound switch, -, exit
    EXPECT_EQ(Lines(presenter.menus[0]).size(), 7u);
    EXPECT_EQ(dlg->result(), platform::TemplateDialog::kIdOk);
}

TEST(WindowMenusTest, SoundSwitchSaysWhatAClickDoes) {
    EXPECT_EQ(Lines(BuildTrayMenu({}, {}, false)),
              (std::vector<std::string>{"32783 " + B5("主視窗"), "-", "21 " + B5("關閉聲音"), "-",
                                        "20 " + B5("結束")}));
    EXPECT_EQ(Lines(BuildContextMenu(true, {"tea"}, {}, true)),
              (std::vector<std::string>{"32781 " + B5("登出"), "-", "200 &tea", "-",
                                        "21 " + B5("開啟聲音")}));
}

// Muted from either menu, no sound plays, not even one the window asks for itself; the
// switch is remembered, so the next start is silent too.
TEST_F(MainWindowSkinTest, MuteFromTheMenusSilencesEverySoundAndIsRemembered) {
    QTemporaryDir config;
    ClientSettings settings(config.filePath("chat-client.conf"));
    dlg->UseSettings(&settings);
    const auto shownSwitch = [&] {
        const auto lines = Lines(presenter.menus.back());
        for (const std::string& line : lines)
            if (line.rfind("21 ", 0) == 0)
                return line.substr(3);
        return std::string("(none)");
    };
    presenter.menuAnswer = kMenuMute;
    dlg->tray().ShowContextMenu();  // the main window's right-click menu
    EXPECT_EQ(shownSwitch(), B5("關閉聲音"));
    ASSERT_TRUE(dlg->Muted());
    EXPECT_TRUE(ClientSettings(settings.file()).Muted());

    // Every sound goes through the main window's player, which now refuses them all,
    // even one that plays where there is an audio output.
    EXPECT_FALSE(dlg->sounds().Play("type.wav"));
    auto next = std::make_unique<CClientDlg>(kPictures, kSounds);
    next->UseSettings(&settings);
    EXPECT_TRUE(next->Muted());

    dlg->tray().OnActivated(QSystemTrayIcon::Trigger);  // the tray menu switches back
    EXPECT_EQ(shownSwitch(), B5("開啟聲音"));
    EXPECT_FALSE(dlg->Muted());
    EXPECT_FALSE(ClientSettings(settings.file()).Muted());
    EXPECT_EQ(dlg->sounds().Play("type.wav"), !QMediaDevices::defaultAudioOutput().isNull());
}

TEST_F(MainWindowSkinTest, ActivationByAMouseClickHidesTheConversations) {
    LogIn();
    dlg->session().OnEnterRoom("tea");
    auto* tea = dlg->windows().Room(dlg->session().windows().rooms()[0]);
    ASSERT_TRUE(tea->isVisible());
    QApplication::setActiveWindow(tea);
    // Activated by the keyboard: the conversation stays.
    QApplication::setActiveWindow(dlg.get());
    EXPECT_TRUE(tea->isVisible());
    QApplication::setActiveWindow(tea);
    QTest::mousePress(tea, Qt::LeftButton, {}, QPoint(5, 5));  // a button is down
    QApplication::setActiveWindow(dlg.get());
    QTest::mouseRelease(tea, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(tea->isVisible());
}

// The colour at `at` of a dialog as drawn, against the background picture's colour at
// `at` minus the offset it is drawn at.
void ExpectBackgroundAt(platform::SkinnedDialog& dialog, int bitmap, QPoint at, QPoint offset) {
    const QImage shown = dialog.grab().toImage();
    const QImage picture = platform::LoadBitmap(bitmap).toImage();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(shown.pixel(at), picture.pixel(at - offset))
        << "at " << at.x() << "," << at.y() << " offset " << offset.x() << "," << offset.y();
}

TEST(SkinTest, MainWindowShowsTheMiddleOfItsBackground) {
    CClientDlg dlg(kPictures, kSounds);
    dlg.SetBackground(136, kCentred);
    ASSERT_TRUE(dlg.Create());
    // A picture larger than the window loses equal parts on both sides.
    const QPoint offset((dlg.width() - 1024) / 2, (dlg.height() - 768) / 2);
    ExpectBackgroundAt(dlg, 136, {dlg.width() - 8, dlg.height() - 8}, offset);
    ExpectBackgroundAt(dlg, 136, {dlg.width() - 8, 110}, offset);
}

TEST(SkinTest, OtherDialogsCentreTheirsAndRegistrationTilesItFromTheCorner) {
    CAboutDlg about;
    about.SetBackground(176, kCentred);
    ASSERT_TRUE(about.Create());
    ExpectBackgroundAt(about, 176, {about.width() - 4, 4},
                       {(about.width() - 650) / 2, (about.height() - 650) / 2});

    CChDataDlg change;
    change.SetBackground(176, kCentred);
    ASSERT_TRUE(change.Create());
    ExpectBackgroundAt(change, 176, {change.width() - 4, change.height() - 4},
                       {(change.width() - 650) / 2, (change.height() - 650) / 2});

    CRegDlg reg;  // its centre value is 780: the kCentred its creator passes tiles
    reg.SetBackground(176, kCentred);
    ASSERT_TRUE(reg.Create());
    EXPECT_FALSE(reg.centred());
    ExpectBackgroundAt(reg, 176, {3, 3}, {0, 0});
    ExpectBackgroundAt(reg, 176, {reg.width() - 3, reg.height() - 3}, {0, 0});
}

TEST(SkinTest, DialogWithoutAPicturePaintsPlainly) {
    CAboutDlg about;
    ASSERT_TRUE(about.Create());
    const QImage shown = about.grab().toImage();
    EXPECT_EQ(shown.pixelColor(about.width() - 2, 2), about.palette().window().color());
}

}  // namespace
