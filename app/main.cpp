// chat-client: the desktop chat client.
#include "CClientApp.h"
#include "ClientSettings.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QStandardPaths>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Exit status for a bad command line; --help and --version leave with 0.
constexpr int kExitUsage = 2;

// Where MSGpic and MSGmusic are installed, relative to the program (bin/../share/...).
QString InstalledDataFolder() {
    // For a program inside a bin folder, this is share/chat-client beside that bin folder.
    return QDir(QCoreApplication::applicationDirPath()).absoluteFilePath("../share/chat-client");
}

void Print(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), to);
}

struct Parsed {
    // When set, main returns it before any QApplication exists.
    std::optional<int> exitNow;  // --help, --version or a bad command line
    chat::StartOptions options;
    // Cleared only by --no-logs; main then leaves the log folder empty.
    bool logs = true;
};

// The arguments without the window system's own options (-platform xcb, -style fusion,
// ...), which QApplication takes for itself later.
QStringList WithoutToolkitOptions(const QStringList& arguments) {
    static const QStringList withValue = {"-platform", "-platformtheme", "-display",
                                          "-style",    "-stylesheet",    "-qwindowgeometry",
                                          "-geometry", "-qwindowtitle",  "-qwindowicon"};
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        // Index 0, the program name, is always kept. Example: chat-client -style fusion --port
        // 5000 -reverse keeps chat-client --port 5000. A value-taking option given last simply
        // ends the loop.
        if (i > 0 && withValue.contains(arguments[i]))
            ++i;  // and its value
        else if (i == 0 || arguments[i] != "-reverse")
            kept << arguments[i];
    }
    return kept;
}

// Reads the command line before any window exists, so that --help and --version work
// without a display, and a mistake is told before a window appears.
Parsed ParseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Kept in step with the manual page (packaging/man/chat-client.1).
    parser.setApplicationDescription(
        "Desktop chat client. The server address, port and account of the last accepted\n"
        "login are remembered as the next start's presets; the options below win over them.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption server("server", "Preset of the server address (IPv4).", "ADDR");
    // The default makes value(port) a valid number even when --port is absent, but options.port is
    // set only when it is given, so a remembered port still wins otherwise.
    const QCommandLineOption port(
        "port", QStringLiteral("Server port (default %1).").arg(chat::kDefaultPort), "N",
        QString::number(chat::kDefaultPort));
    const QCommandLineOption noLogs("no-logs",
                                    "Do not write conversation logs (message files nor text).");
    const QCommandLineOption reconnect(
        "reconnect", "After a lost connection (not a refused login, a kick or the server's\n"
                     "shutdown), keep the windows open and log in again with growing pauses\n"
                     "(1 s doubling to 60 s), entering the rooms again. Also the key\n"
                     "reconnect=true under [connection] in the settings file.");
    const chat::TlsCommandLine tlsOptions;
    parser.addOptions({server, port, noLogs, reconnect, tlsOptions.tls, tlsOptions.tlsCa});

    Parsed parsed;
    // Prints the problem and the full help to stderr, and returns a copy of parsed carrying exit
    // status 2.
    const auto usageError = [&](const QString& problem) {
        Print(stderr, "chat-client: " + problem + "\n\n" + parser.helpText());
        parsed.exitNow = kExitUsage;
        return parsed;
    };
    // parse, unlike process, reports an error instead of ending the program, so the message and
    // the status are this code's.
    if (!parser.parse(WithoutToolkitOptions(arguments)))
        return usageError(parser.errorText());
    if (parser.isSet(help) || parser.isSet("help-all")) {
        Print(stdout, parser.helpText());
        parsed.exitNow = 0;
        return parsed;
    }
    if (parser.isSet(version)) {
        Print(stdout, QStringLiteral("chat-client %1\n").arg(CHAT_VERSION));
        parsed.exitNow = 0;
        return parsed;
    }
    if (!parser.positionalArguments().isEmpty())
        return usageError("unexpected argument " + parser.positionalArguments().first());
    bool ok = false;
    // A non-number such as abc fails toUInt; 0 and 70000 fail the range.
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue == 0 || portValue > 65535)
        return usageError("--port needs a number from 1 to 65535");
    if (parser.isSet(port))
        parsed.options.port = quint16(portValue);
    // Empty when --server is absent, which CClientApp treats as not given.
    parsed.options.server = parser.value(server);
    parsed.logs = !parser.isSet(noLogs);
    parsed.options.reconnect = parser.isSet(reconnect);
    // Apply returns false with problem filled in, which becomes a usage error.
    if (QString problem; !tlsOptions.Apply(parser, parsed.options.tls, problem))
        return usageError(problem);
    return parsed;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared outside the block so that it outlives the reader; the reader is destroyed before
    // QApplication is made, because Qt allows only one application object at a time.
    Parsed parsed;
    {
        // Enough of an application to read the command line, without a display.
        QCoreApplication reader(argc, argv);
        QCoreApplication::setApplicationName("chat-client");
        QCoreApplication::setApplicationVersion(CHAT_VERSION);
        parsed = ParseCommandLine(QCoreApplication::arguments());
    }
    if (parsed.exitNow)
        return *parsed.exitNow;

    // Built from the same argc and argv, so the toolkit options left out of parsing take effect
    // here.
    QApplication app(argc, argv);
    QApplication::setApplicationName("chat-client");
    QApplication::setApplicationVersion(CHAT_VERSION);
    QApplication::setQuitOnLastWindowClosed(false);  // the main window's end ends the program

    chat::StartOptions options = parsed.options;
    // The data folder and the settings file come from the installation, never from the command
    // line.
    options.dataFolder = InstalledDataFolder();
    options.settingsFile = chat::ClientSettings::DefaultFile();
    // Logs go into a logs folder under the per-user application data location.
    if (parsed.logs)
        options.logFolder = QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
                                .filePath("logs");

    chat::CClientApp theApp;
    return theApp.InitInstance(options);
}
