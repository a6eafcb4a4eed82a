// Test entry point: GoogleTest inside a Qt application object, so that sockets, timers and
// (for GUI tests) widgets work. GUI tests run on the offscreen platform unless told else.
//
// The tests and the programs they start keep their settings, conversation logs and known
// servers in a folder of their own, never in the home of whoever runs them: a test's login
// would otherwise become the user's remembered server and port, and its talks the user's logs.
// A test that is about these places still sets them itself for the programs it starts.
#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef CHAT_TEST_GUI
#include <QApplication>
using App = QApplication;
#else
#include <QCoreApplication>
using App = QCoreApplication;
#endif

int main(int argc, char** argv) {
    QTemporaryDir home;
    if (home.isValid()) {
        for (const char* place : {"config", "data", "state", "cache"}) {
            const QByteArray path = home.filePath(QString::fromLatin1(place)).toLocal8Bit();
            qputenv((QByteArray("XDG_") + QByteArray(place).toUpper() + "_HOME").constData(), path);
        }
    }
#ifdef CHAT_TEST_GUI
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    ::testing::InitGoogleTest(&argc, argv);
    App app(argc, argv);
    return RUN_ALL_TESTS();
}
