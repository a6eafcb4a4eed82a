// chat-server-ctl: runs one console command on a running chat-server through its control
// socket, prints the answer, and exits 0 when the command was carried out, 1 when not (or
// when the server cannot be reached), 2 on a bad command line.
#include "ControlSocket.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLocalSocket>

#include <cstdio>

using namespace chat::server;

namespace {

constexpr int kWaitMs = 30000;  // a server that does not answer in this time is stuck

const char kUsage[] =
    "Usage: chat-server-ctl [--socket PATH] COMMAND [ARGUMENT...]\n"
    "\n"
    "Runs a console command on a running chat-server through its control socket and\n"
    "prints the answer: kick USER, killroom ROOM, say TEXT, who, rooms, shutdown, help.\n"
    "\n"
    "  --socket PATH   the control socket (default: the server's control-socket\n"
    "                  setting when it runs as the service, /run/chat-server/control.sock)\n"
    "  -h, --help      show this text\n"
    "\n"
    "Exit status: 0 done, 1 refused or the server not reached, 2 a bad command line.\n";

QString DefaultPath() {
    // The service's socket when there is one, as the administrator who runs this program
    // has no RUNTIME_DIRECTORY of the service.
    QString service = QStringLiteral("/run/chat-server/control.sock");
    if (qEnvironmentVariableIsEmpty("RUNTIME_DIRECTORY") && QFileInfo::exists(service))
        return service;
    return DefaultControlSocketPath();
}

int BadCommandLine(const char* message) {
    std::fprintf(stderr, "chat-server-ctl: %s\nTry \"chat-server-ctl --help\".\n", message);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    QString path;
    while (!arguments.isEmpty() && arguments.front().startsWith(QLatin1String("-"))) {
        const QString option = arguments.takeFirst();
        if (option == QLatin1String("-h") || option == QLatin1String("--help")) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (option == QLatin1String("--socket")) {
            if (arguments.isEmpty())
                return BadCommandLine("--socket needs a value");
            path = arguments.takeFirst();
        } else if (option.startsWith(QLatin1String("--socket="))) {
            path = option.mid(9);
        } else {
            return BadCommandLine("unknown option");
        }
        if (path.isEmpty())
            return BadCommandLine("--socket wants a path");
    }
    if (arguments.isEmpty())
        return BadCommandLine("no command");
    const QByteArray line = arguments.join(' ').toUtf8();
    if (line.contains('\n'))
        return BadCommandLine("a command is one line");
    if (path.isEmpty())
        path = DefaultPath();
    if (path.isEmpty())
        return BadCommandLine("no control socket known here; name it with --socket");
    path = QFileInfo(path).absoluteFilePath();  // Qt would look for a relative one in /tmp

    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(kWaitMs)) {
        std::fprintf(stderr, "chat-server-ctl: cannot reach the server at %s: %s\n",
                     qPrintable(path), qPrintable(socket.errorString()));
        return 1;
    }
    socket.write(line + '\n');
    QByteArray answer;
    while (socket.state() == QLocalSocket::ConnectedState || socket.bytesAvailable() > 0) {
        answer += socket.readAll();
        if (socket.state() == QLocalSocket::ConnectedState && !socket.waitForReadyRead(kWaitMs) &&
            socket.state() == QLocalSocket::ConnectedState) {
            std::fprintf(stderr, "chat-server-ctl: the server at %s did not answer\n",
                         qPrintable(path));
            return 1;
        }
    }
    answer += socket.readAll();
    const qsizetype newline = answer.indexOf('\n');
    const QByteArray status = answer.left(newline);
    if (newline < 0 || (status != "OK" && status != "FAILED")) {
        std::fprintf(stderr, "chat-server-ctl: the server at %s gave no answer\n",
                     qPrintable(path));
        return 1;
    }
    const QByteArray text = answer.mid(newline + 1);
    std::fwrite(text.constData(), 1, std::size_t(text.size()), status == "OK" ? stdout : stderr);
    return status == "OK" ? 0 : 1;
}
