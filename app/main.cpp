// chat-client: the desktop chat client.
#include "CClientApp.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>

namespace {

// Where MSGpic and MSGmusic are installed, relative to the program (bin/../share/...).
QString InstalledDataFolder() {
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/chat-client");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("chat-client");
    QApplication::setApplicationVersion(CHAT_VERSION);
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's end ends the program

    QCommandLineParser parser;
    parser.setApplicationDescription("Desktop chat client.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption server("server", "Preset of the server address (IPv4).", "ADDR");
    const QCommandLineOption port("port", "Server port (default 10000).", "N", "10000");
    const QCommandLineOption noLogs("no-logs", "Do not write conversation logs.");
    parser.addOptions({server, port, noLogs});
    parser.process(app);

    chat::StartOptions options;
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue == 0 || portValue > 65535) {
        std::fprintf(stderr, "chat-client: --port needs a number from 1 to 65535\n");
        return 2;
    }
    options.port = quint16(portValue);
    options.server = parser.value(server);
    options.dataFolder = InstalledDataFolder();
    if (!parser.isSet(noLogs))
        options.logFolder =
            QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("logs");

    chat::CClientApp theApp;
    return theApp.InitInstance(options);
}
