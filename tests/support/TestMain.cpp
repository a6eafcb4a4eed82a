// Test entry point: GoogleTest inside a Qt application object, so that sockets, timers and
// (for GUI tests) widgets work. GUI tests run on the offscreen platform unless told else.
#include <gtest/gtest.h>

#ifdef CHAT_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
#ifdef CHAT_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
