// chat-cli: the chat client without a display, for scripts, bots and tests.
#include "HeadlessClient.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <unistd.h>

using namespace chat::cli;

namespace {

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Parses the command line into `options`; prints the problem and returns false when it
// cannot be used.
bool ParseOptions(const QCoreApplication& app, Options& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Headless chat client. Reads commands on standard input, one per line:\n"
        "  /enter ROOM  /create ROOM  /leave ROOM  /delete ROOM\n"
        "  /say ROOM TEXT  /msg USER TEXT  /broadcast TEXT\n"
        "  /edit [password=P] [nickname=N] [mail=M]  /quit\n"
        "and prints every event as one JSON line on standard output.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption server("server", "Server IPv4 address (default 127.0.0.1).", "ADDR",
                                    "127.0.0.1");
    const QCommandLineOption port("port", "Server port (default 10000).", "N", "10000");
    const QCommandLineOption account("account", "Account name (default walnut).", "NAME",
                                     "walnut");
    const QCommandLineOption password("password", "Password (default 914).", "PW", "914");
    const QCommandLineOption reg("register", "Register the account instead of logging in.");
    const QCommandLineOption nickname("nickname", "Nickname for --register.", "NICK");
    const QCommandLineOption mail("mail", "E-mail address for --register.", "MAIL");
    const QCommandLineOption timeout("timeout", "Give up when not logged in after S seconds "
                                                "(default 30, 0 waits for ever).", "S", "30");
    parser.addOptions({server, port, account, password, reg, nickname, mail, timeout});
    parser.process(app);  // --help and --version exit here

    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue == 0 || portValue > 65535) {
        std::fprintf(stderr, "chat-cli: --port needs a number from 1 to 65535\n");
        return false;
    }
    const int timeoutValue = parser.value(timeout).toInt(&ok);
    if (!ok || timeoutValue < 0) {
        std::fprintf(stderr, "chat-cli: --timeout needs a number of seconds\n");
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "chat-cli: unexpected argument %s (see --help)\n",
                     qPrintable(parser.positionalArguments().first()));
        return false;
    }
    options.server = parser.value(server).toStdString();
    options.port = std::uint16_t(portValue);
    options.account = parser.value(account).toStdString();
    options.password = parser.value(password).toStdString();
    options.registerAccount = parser.isSet(reg);
    options.nickname = parser.value(nickname).toStdString();
    options.mail = parser.value(mail).toStdString();
    options.loginTimeoutSeconds = timeoutValue;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("chat-cli");
    QCoreApplication::setApplicationVersion(CHAT_VERSION);

    Options options;
    if (!ParseOptions(app, options))
        return kExitUsage;

    HeadlessClient client(options, &Print);
    QObject::connect(&client, &HeadlessClient::finished, &app, &QCoreApplication::exit,
                     Qt::QueuedConnection);

    // Standard input, read as it comes; lines may be split over reads.
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return;
        if (n <= 0) {
            input.setEnabled(false);
            if (!pending.empty())
                client.HandleLine(std::exchange(pending, {}));
            client.EndOfInput();
            return;
        }
        pending.append(buffer, std::size_t(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            client.HandleLine(line);
        }
    });

    if (!client.Start())
        return kExitUsage;
    return app.exec();
}
