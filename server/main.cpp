// chat-server: the reference chat server. See ServerOptions.cpp for the command line.
#include "ChatServer.h"
#include "Console.h"
#include "ControlSocket.h"
#include "CopyAccounts.h"
#include "Log.h"
#include "PasswordHasher.h"  // HashCostName
#include "ServerOptions.h"
#include "SignalWatcher.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>

using namespace chat::server;
using chat::SignalWatcher;

namespace {

// Every client is a descriptor; the usual soft limit of 1024 would cap the server far
// below what it can serve.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// What the log and the terminal show of a database URL: not its password.
QString Shown(const QString& accountsUrl) {
    return QUrl(accountsUrl).toDisplayString(QUrl::RemovePassword);
}

// --copy-accounts: the report on standard output, one line per name skipped; exit status 0
// when every account was copied or skipped, 1 when the copy stopped.
int Copy(const ParsedOptions& options) {
    const CopyReport report = CopyAccounts(options.copyAccountsFrom, options.config.accountsUrl);
    for (const std::string& name : report.skipped)
        std::printf("skipped \"%s\": the name exists in the database already\n", name.c_str());
    std::printf("copied %d account%s from %s to %s, skipped %zu\n", report.copied,
                report.copied == 1 ? "" : "s", qPrintable(options.copyAccountsFrom),
                qPrintable(Shown(options.config.accountsUrl)), report.skipped.size());
    if (report.error.isEmpty())
        return 0;
    std::fprintf(stderr, "chat-server: the copy stopped: %s\n", qPrintable(report.error));
    return 1;
}

int Fail(const LogWriter& log, const QString& message) {
    log.Write(LogLevel::Error, "chat-server: " + message.toUtf8());
    return 1;
}

// What the configuration file and the command line say now, applied where the running
// server can take it: the log level and the limits. The address, the database, the hashing, the
// control socket and the cluster are set up at start; a change of them is logged and waits for a
// restart. A file that has become bad changes nothing.
void Reload(const QStringList& arguments, const ParsedOptions& running, ChatServer& server,
            LogWriter& log) {
    const ParsedOptions now = LoadServerOptions(arguments);
    if (!now.error.isEmpty()) {
        log.Write(LogLevel::Error,
                  "chat-server: SIGHUP: " + now.error.toUtf8() + "; nothing changed");
        return;
    }
    log.SetLevel(now.logLevel);
    server.SetLimits(now.config.limits);
    QStringList restart;
    if (now.config.address != running.config.address || now.config.port != running.config.port)
        restart << QStringLiteral("listen");
    if (now.config.databasePath != running.config.databasePath)
        restart << QStringLiteral("db");
    if (now.config.accountsUrl != running.config.accountsUrl)
        restart << QStringLiteral("accounts");
    if (now.config.hashCost != running.config.hashCost)
        restart << QStringLiteral("hash-cost");
    if (now.config.hashThreads != running.config.hashThreads)
        restart << QStringLiteral("hash-threads");
    if (now.controlSocket != running.controlSocket)
        restart << QStringLiteral("control-socket");
    if (now.config.cluster != running.config.cluster)
        restart << QStringLiteral("cluster");
    if (now.config.nodeName != running.config.nodeName)
        restart << QStringLiteral("node-name");
    // A renewed certificate is taken at once, for the connections from now on; turning TLS
    // on or off would surprise every client, and waits for a restart.
    if (now.config.tls() != running.config.tls()) {
        restart << QStringLiteral("tls-cert, tls-key");
    } else if (now.config.tls()) {
        QString error;
        if (server.ReloadTls(now.config.tlsCertificate, now.config.tlsKey, error))
            log.Write(LogLevel::Info, "chat-server: SIGHUP: read the TLS certificate " +
                                          now.config.tlsCertificate.toUtf8());
        else
            log.Write(LogLevel::Error, "chat-server: SIGHUP: " + error.toUtf8() +
                                           "; the TLS certificate in use stays");
    }
    log.Write(LogLevel::Info,
              QByteArray("chat-server: SIGHUP: read ") +
                  (QFileInfo::exists(now.configPath) ? now.configPath.toUtf8()
                                                     : QByteArray("no configuration file")) +
                  "; log level " + LogLevelName(now.logLevel) + ", limits as set");
    if (!restart.isEmpty())
        log.Write(LogLevel::Warning, "chat-server: SIGHUP: " + restart.join(", ").toUtf8() +
                                         " changed; that takes a restart");
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const ParsedOptions options = LoadServerOptions(app.arguments().mid(1));
    if (options.help) {
        std::fputs(Usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("chat-server %s\n", CHAT_VERSION);
        return 0;
    }
    if (!options.error.isEmpty()) {
        std::fprintf(stderr, "chat-server: %s\nTry \"chat-server --help\".\n",
                     qPrintable(options.error));
        return 2;
    }
    if (!options.copyAccountsFrom.isEmpty())
        return Copy(options);
    std::signal(SIGPIPE, SIG_IGN);
    // Started in the background of a terminal without "</dev/null", reading the console
    // would stop the whole server; ignored, the read fails and only the console ends.
    std::signal(SIGTTIN, SIG_IGN);
    RaiseDescriptorLimit();

    LogWriter log(IsJournalStream(STDERR_FILENO, qgetenv("JOURNAL_STREAM")));
    log.SetLevel(options.logLevel);
    const ServerConfig& config = options.config;
    QString error;
    if (config.accountsUrl.isEmpty() &&
        !PrepareDatabaseFolder(config.databasePath, options.defaultDatabase, error))
        return Fail(log, error);
    ChatServer server(config);
    server.SetLogSink([&log](LogLevel level, const QByteArray& line) { log.Write(level, line); });
    if (!server.Start(error))
        return Fail(log, error);

    Console console(server.core());
    console.Watch(STDIN_FILENO);
    // The console of a server without a terminal (a service). A socket named in the
    // settings must work; the default one may be taken by another server of the same user,
    // which is no reason not to serve.
    ControlSocket control(console);
    if (!options.controlSocket.isEmpty()) {
        if (control.Listen(options.controlSocket, error))
            log.Write(LogLevel::Info,
                      "chat-server: control socket " + options.controlSocket.toUtf8());
        else if (options.controlSocketGiven)
            return Fail(log, error);
        else
            log.Write(LogLevel::Warning, "chat-server: " + error.toUtf8() + "; going on without");
    }
    // Last, so that a server that says where it listens takes its commands too.
    log.WriteAlways(
        LogLevel::Info,
        QStringLiteral("chat-server listening on %1:%2%3, accounts in %4, "
                       "password hash cost %5")
                .arg(config.address.toString())
                .arg(server.port())
                .arg(config.tls() ? QStringLiteral(" with TLS") : QString(),
                     config.accountsUrl.isEmpty() ? config.databasePath : Shown(config.accountsUrl),
                     HashCostName(config.hashCost))
                .toUtf8() +
            (config.cluster.isEmpty() ? QByteArray()
                                      : ", node " + server.nodeName().toUtf8() +
                                            " of the cluster at " + config.cluster.toUtf8()));
    // SIGTERM and SIGINT shut down as the console's shutdown does, every client told.
    // SIGHUP, which would end the server by default (a closed terminal, a service manager
    // asking for a reload), reads the configuration file again (Reload).
    SignalWatcher signalWatcher({SIGTERM, SIGINT, SIGHUP});
    QObject::connect(&console, &Console::shutdownRequested, &server, &ChatServer::Shutdown);
    QObject::connect(&signalWatcher, &SignalWatcher::received, &server, [&](int number) {
        if (number == SIGHUP) {
            Reload(app.arguments().mid(1), options, server, log);
            return;
        }
        log.Write(LogLevel::Info, QByteArray("chat-server: ") +
                                      (number == SIGINT ? "SIGINT" : "SIGTERM") +
                                      ": shutting down");
        server.Shutdown();
    });
    QObject::connect(&server, &ChatServer::stopped, &app, &QCoreApplication::quit);
    return app.exec();
}
