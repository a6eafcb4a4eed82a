// The toolbar frame: one button per image of the strip, each sending its command id, rows
// broken after the given indexes, hidden (not destroyed) when it loses the focus.
#include "ToolbarFrame.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace chat::platform {
namespace {

// EXPECT rather than ASSERT because gtest's ASSERT macros cannot be used in a function that
// returns a value; a failed load returns an empty template, and the button-count checks then fail.
ToolbarTemplate Emoticons() {
    ToolbarTemplate toolbar;
    QString error;
    EXPECT_TRUE(LoadToolbarTemplate(131, toolbar, error)) << error.toStdString();
    return toolbar;
}

// 15 images of 19 x 19, image i filled with grey level 10 * i + 5.
QPixmap Strip() {
    // 15 images of 19 pixels each make the strip 285 pixels wide.
    QImage strip(285, 19, QImage::Format_RGB32);
    QPainter painter(&strip);
    for (int i = 0; i < 15; ++i) {
        // Levels run from 5 (i = 0) to 145 (i = 14), one per image, so each button's icon
        // identifies its slice.
        const int level = 10 * i + 5;
        painter.fillRect(QRect(i * 19, 0, 19, 19), QColor(level, level, level));
    }
    painter.end();
    return QPixmap::fromImage(strip);
}

TEST(ToolbarFrame, ThreeRowsOfFiveSendingTheirCommands) {
    QWidget owner;
    const QRect place(100, 200, 160, 90);
    // Rows break after indexes 4, 9 and 14, giving rows 0–4, 5–9 and 10–14.
    ToolbarFrame frame(Emoticons(), Strip(), {4, 9, 14}, place, &owner);
    QSignalSpy chosen(&frame, &ToolbarFrame::commandChosen);
    frame.Popup();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
    EXPECT_EQ(frame.geometry(), place);
    EXPECT_TRUE(frame.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(frame.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(frame.parentWidget(), &owner);

    ASSERT_EQ(frame.ButtonCount(), 15);
    for (int i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        QToolButton* button = frame.Button(i);
        const QRect cell = button->geometry();
        // i / 5 * 5 is the first index in i's row; for example i = 7 gives 5.
        const QRect first = frame.Button(i / 5 * 5)->geometry();
        EXPECT_EQ(cell.top(), first.top());  // same row as the first of its five
        if (i % 5 > 0) {
            EXPECT_GT(cell.left(), frame.Button(i - 1)->geometry().left());
        }
        if (i >= 5) {
            EXPECT_GT(cell.top(), frame.Button(i - 5)->geometry().top());
        }
        EXPECT_TRUE(frame.rect().contains(cell));

        const QImage icon = button->icon().pixmap(QSize(19, 19)).toImage();
        const int level = 10 * i + 5;
        // (9, 9) is the centre of a 19 × 19 icon; for i = 7 the expected level is 75.
        EXPECT_EQ(icon.pixelColor(9, 9), QColor(level, level, level));

        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(chosen.count(), i + 1);
        // Commands follow the template order starting at 32771, so button 7 sends 32778.
        EXPECT_EQ(chosen.back()[0].toInt(), 32771 + i);
        EXPECT_EQ(frame.CommandAt(i), 32771 + i);
    }
    // An index past the last button gives null.
    EXPECT_EQ(frame.Button(15), nullptr);
}

TEST(ToolbarFrame, HidesWhenItLosesTheFocusAndLivesOn) {
    QWidget owner;
    owner.show();
    // The frame is parented to owner, which deletes it at the end; the QPointer only checks that
    // losing the focus did not destroy it.
    auto* frame = new ToolbarFrame(Emoticons(), Strip(), {4, 9, 14}, QRect(0, 0, 160, 90), &owner);
    QPointer<ToolbarFrame> alive(frame);
    EXPECT_FALSE(frame->isVisible());  // created hidden
    // A second round shows that a frame hidden by losing the focus can pop up and hide again.
    for (int round = 0; round < 2; ++round) {
        frame->Popup();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QGuiApplication::focusWindow() == frame->windowHandle(); }));
        owner.activateWindow();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return QGuiApplication::focusWindow() == owner.windowHandle(); }));
        EXPECT_FALSE(frame->isVisible());
        ASSERT_FALSE(alive.isNull());
    }
}

TEST(ToolbarFrame, MissingStripStillGivesWorkingButtons) {
    QWidget owner;
    // With a null strip, each button is labelled with its 1-based number and still sends its
    // command.
    ToolbarFrame frame(Emoticons(), QPixmap(), {4, 9, 14}, QRect(0, 0, 160, 90), &owner);
    ASSERT_EQ(frame.ButtonCount(), 15);
    EXPECT_EQ(frame.Button(0)->text(), QStringLiteral("1"));
    EXPECT_EQ(frame.Button(14)->text(), QStringLiteral("15"));
    QSignalSpy chosen(&frame, &ToolbarFrame::commandChosen);
    frame.Button(7)->click();
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen[0][0].toInt(), 32778);
}

}  // namespace
}  // namespace chat::platform
