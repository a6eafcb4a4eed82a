#include "ServerOptions.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace chat::server {

namespace {

bool ParseListen(const QString& text, ServerConfig& config) {
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return false;
    const QHostAddress address = host == QLatin1String("localhost")
                                     ? QHostAddress(QHostAddress::LocalHost)
                                     : QHostAddress(host);
    if (address.isNull())
        return false;
    config.address = address;
    config.port = quint16(port);
    return true;
}

// Options that take a value: "--name VALUE" or "--name=VALUE".
enum class Option { Listen, Db, HashCost, HashThreads };
struct OptionName {
    const char* name;
    Option option;
};
constexpr OptionName kOptions[] = {
    {"--listen", Option::Listen},
    {"--db", Option::Db},
    {"--hash-cost", Option::HashCost},
    {"--hash-threads", Option::HashThreads},
};

QString Apply(Option option, const QString& value, ServerConfig& config) {
    switch (option) {
    case Option::Listen:
        if (!ParseListen(value, config))
            return QStringLiteral("--listen wants ADDRESS:PORT, such as 127.0.0.1:%1, not \"%2\"")
                .arg(kDefaultPort)
                .arg(value);
        return {};
    case Option::Db:
        if (value.isEmpty())
            return QStringLiteral("--db wants a file name");
        config.databasePath = value;
        return {};  // whether its folder exists is checked at start (PrepareDatabaseFolder)
    case Option::HashCost:
        if (const auto cost = ParseHashCost(value.toStdString())) {
            config.hashCost = *cost;
            return {};
        }
        return QStringLiteral("--hash-cost wants interactive, moderate or min, not \"%1\"")
            .arg(value);
    case Option::HashThreads: {
        bool ok = false;
        const int threads = value.toInt(&ok);
        if (!ok || threads < 1 || threads > 64)
            return QStringLiteral("--hash-threads wants a number from 1 to 64, not \"%1\"")
                .arg(value);
        config.hashThreads = threads;
        return {};
    }
    }
    return {};
}

}  // namespace

ParsedOptions ParseServerOptions(const QStringList& arguments) {
    ParsedOptions parsed;
    parsed.config.databasePath = DefaultDatabasePath();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            parsed.help = true;
            continue;
        }
        if (argument == QLatin1String("--version")) {
            parsed.version = true;
            continue;
        }
        const qsizetype equals = argument.indexOf('=');
        const QString name = equals < 0 ? argument : argument.left(equals);
        const OptionName* known = nullptr;
        for (const OptionName& o : kOptions)
            if (name == QLatin1String(o.name))
                known = &o;
        if (!known) {
            parsed.error = QStringLiteral("unknown option \"%1\"").arg(argument);
            return parsed;
        }
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            value = arguments[++i];
        } else {
            parsed.error = QStringLiteral("%1 needs a value").arg(name);
            return parsed;
        }
        parsed.error = Apply(known->option, value, parsed.config);
        if (!parsed.error.isEmpty())
            return parsed;
        if (known->option == Option::Db)
            parsed.defaultDatabase = false;
    }
    return parsed;
}

QString DefaultDatabasePath() {
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/chat-server/accounts.db");
}

bool PrepareDatabaseFolder(const QString& databasePath, bool defaultDatabase, QString& error) {
    const QString folder = QFileInfo(databasePath).absolutePath();
    if (QFileInfo(folder).isDir())
        return true;
    if (!defaultDatabase) {
        error = QStringLiteral("the folder %1 of --db %2 does not exist; create it first")
                    .arg(folder, databasePath);
        return false;
    }
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create the folder %1").arg(folder);
        return false;
    }
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    return true;
}

std::string Usage() {
    return "Usage: chat-server [options]\n"
           "\n"
           "The reference chat server. It keeps its accounts in an SQLite file and reads\n"
           "operator commands from standard input.\n"
           "\n"
           "Options:\n"
           "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:" +
           std::to_string(kDefaultPort) +
           "; port 0 picks a\n"
           "                         free port, which the log names)\n"
           "  --db FILE              the accounts database, created when missing; its\n"
           "                         folder must exist (default\n"
           "                         $XDG_DATA_HOME/chat-server/accounts.db, else\n"
           "                         ~/.local/share/chat-server/accounts.db)\n"
           "  --hash-cost COST       password hashing cost for new passwords: interactive\n"
           "                         (default), moderate or min (for tests and benchmarks)\n"
           "  --hash-threads N       threads that hash passwords (default 2)\n"
           "  -h, --help             show this text\n"
           "  --version              show the version\n"
           "\n"
           "Console commands (one per line on standard input):\n"
           "  kick USER        send KILL to the user and log it out\n"
           "  killroom ROOM    send KILLCHAT to the room's owner and remove the room\n"
           "  say TEXT         broadcast TEXT from \"Server\"\n"
           "  who              list the users on line\n"
           "  rooms            list the rooms and their members, owner first\n"
           "  shutdown         send \"Server Logout.\" to everybody and end the server\n"
           "\n"
           "SIGTERM and SIGINT shut down like the shutdown command; SIGHUP is ignored.\n";
}

}  // namespace chat::server
