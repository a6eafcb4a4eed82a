// chat-cli: the chat client without a display, for scripts, bots and tests.
#include "HeadlessClient.h"
#include "SignalWatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <utility>

using namespace chat::cli;

namespace {

// Events go out once per turn of the event loop rather than one write each: a burst of
// thousands of messages costs a few system calls, and a script reading line by line still
// has every event as soon as the program waits for more. What is left is written at exit.
bool flushQueued = false;

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    if (std::exchange(flushQueued, true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            flushQueued = false;
            std::fflush(stdout);
        },
        Qt::QueuedConnection);
}

constexpr qint64 kMaxPasswordFile = 4096;

// The password from the file `path`: its first line. Nothing, with the problem printed,
// when the file cannot be used.
std::optional<std::string> PasswordFromFile(const QString& path) {
    const QFileInfo info(path);
    QFile file(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "chat-cli: cannot read the password file %s\n", qPrintable(path));
        return std::nullopt;
    }
    if (file.size() > kMaxPasswordFile) {
        std::fprintf(stderr, "chat-cli: the password file %s is larger than %lld bytes\n",
                     qPrintable(path), static_cast<long long>(kMaxPasswordFile));
        return std::nullopt;
    }
    QByteArray line = file.readAll();
    line = line.left(line.indexOf('\n') < 0 ? line.size() : line.indexOf('\n'));
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        std::fprintf(stderr, "chat-cli: the password file %s holds no password\n",
                     qPrintable(path));
        return std::nullopt;
    }
    return line.toStdString();
}

enum class Parse { Run, Done, Bad };

// Parses the command line into `options`. Done after --help and --version; Bad, with the
// problem printed, when the command line cannot be used.
Parse ParseOptions(const QStringList& arguments, Options& options) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Headless chat client. Reads commands on standard input, one per line:\n"
        "  /enter ROOM  /create ROOM  /leave ROOM  /delete ROOM\n"
        "  /say ROOM TEXT  /msg USER TEXT  /broadcast TEXT\n"
        "  /edit [password=P] [nickname=N] [mail=M]  /quit\n"
        "and prints every event as one JSON line on standard output.\n"
        "The password is taken from --password, else from --password-file, else from the\n"
        "environment variable CHAT_PASSWORD, else it is 914.");
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption server("server", "Server IPv4 address (default 127.0.0.1).", "ADDR",
                                    "127.0.0.1");
    const QCommandLineOption port(
        "port", QStringLiteral("Server port (default %1).").arg(chat::kDefaultPort), "N",
        QString::number(chat::kDefaultPort));
    const QCommandLineOption account("account", "Account name (default walnut).", "NAME", "walnut");
    const QCommandLineOption password("password", "Password (seen by every user of ps).", "PW");
    const QCommandLineOption passwordFile("password-file",
                                          "Read the password from the first line of FILE.", "FILE");
    const QCommandLineOption reg("register", "Register the account instead of logging in.");
    const QCommandLineOption nickname("nickname", "Nickname for --register.", "NICK");
    const QCommandLineOption mail("mail", "E-mail address for --register.", "MAIL");
    const QCommandLineOption timeout("timeout",
                                     "Give up when not logged in after S seconds "
                                     "(default 30, 0 waits for ever).",
                                     "S", "30");
    const QCommandLineOption reconnect(
        "reconnect", "After a lost connection, log in again with growing pauses (1 s doubling "
                     "to 60 s) and enter the same rooms; events \"reconnecting\" and \"login\".");
    const chat::TlsCommandLine tlsOptions;
    parser.addOptions({server, port, account, password, passwordFile, reg, nickname, mail, timeout,
                       reconnect, tlsOptions.tls, tlsOptions.tlsCa});

    const auto bad = [&](const QString& problem) {
        std::fprintf(stderr, "chat-cli: %s (see --help)\n", qPrintable(problem));
        return Parse::Bad;
    };
    if (!parser.parse(arguments))
        return bad(parser.errorText());
    if (parser.isSet(help) || parser.isSet("help-all")) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return Parse::Done;
    }
    if (parser.isSet(version)) {
        std::printf("chat-cli %s\n", CHAT_VERSION);
        return Parse::Done;
    }
    if (!parser.positionalArguments().isEmpty())
        return bad("unexpected argument " + parser.positionalArguments().first());
    bool ok = false;
    const uint portValue = parser.value(port).toUInt(&ok);
    if (!ok || portValue == 0 || portValue > 65535)
        return bad("--port needs a number from 1 to 65535");
    const int timeoutValue = parser.value(timeout).toInt(&ok);
    if (!ok || timeoutValue < 0)
        return bad("--timeout needs a number of seconds");
    if (parser.isSet(password) && parser.isSet(passwordFile))
        return bad("--password and --password-file cannot be used together");

    options.password = "914";
    if (parser.isSet(password)) {
        options.password = parser.value(password).toStdString();
    } else if (parser.isSet(passwordFile)) {
        auto fromFile = PasswordFromFile(parser.value(passwordFile));
        if (!fromFile)
            return Parse::Bad;
        options.password = std::move(*fromFile);
    } else if (const QByteArray fromEnvironment = qgetenv("CHAT_PASSWORD");
               !fromEnvironment.isEmpty()) {
        options.password = fromEnvironment.toStdString();
    }
    options.server = parser.value(server).toStdString();
    options.port = std::uint16_t(portValue);
    options.account = parser.value(account).toStdString();
    options.registerAccount = parser.isSet(reg);
    options.nickname = parser.value(nickname).toStdString();
    options.mail = parser.value(mail).toStdString();
    options.loginTimeoutSeconds = timeoutValue;
    options.reconnect = parser.isSet(reconnect);
    if (QString problem; !tlsOptions.Apply(parser, options.tls, problem))
        return bad(problem);
    return Parse::Run;
}

}  // namespace

int main(int argc, char** argv) {
    // Into a pipe or a file, the events are written in blocks of this size at the most. The
    // buffer is given: without one, glibc ignores the size and takes the file's block size
    // (4 KiB for a pipe), a system call and a wake-up of the reader every 50 events.
    static char outputBuffer[1 << 16];
    if (!::isatty(STDOUT_FILENO))
        std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("chat-cli");
    QCoreApplication::setApplicationVersion(CHAT_VERSION);

    Options options;
    switch (ParseOptions(QCoreApplication::arguments(), options)) {
    case Parse::Done:
        return kExitOk;
    case Parse::Bad:
        return kExitUsage;
    case Parse::Run:
        break;
    }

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

    // Ended by the system (a terminal closing, kill): logged out like /quit.
    chat::SignalWatcher systemSignals({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&systemSignals, &chat::SignalWatcher::received, &client,
                     &HeadlessClient::Terminate);

    if (!client.Start())
        return kExitUsage;
    return app.exec();
}
