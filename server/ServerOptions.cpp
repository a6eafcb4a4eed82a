/*
 * Turns the server's command line and its optional configuration file into one ParsedOptions.
 * Every setting that takes a value is a row of kSettings: a key and a check that stores a good
 * value and returns an error text, or an empty one on success. Both sources go through that table.
 * LoadServerOptions parses the arguments first, then reads the file, then applies the command
 * line's settings again over the file's, and last checks the settings that depend on each other.
 * The file also picks the default database path, makes its folder and holds the usage text.
 */
#include "ServerOptions.h"

#include "AccountStore.h"
#include "ControlSocket.h"
#include "RedisBus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

namespace chat::server {

namespace {

// Splits at the last colon, so an IPv6 host keeps its own colons: "[::1]:4000" gives host "[::1]",
// which loses its brackets and becomes "::1", and port 4000. A colon at index 0 (":4000") or no
// colon at all is refused. On any failure `config` is left untouched.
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
    // "localhost" is mapped by hand to the IPv4 loopback; any other text must parse as a literal
    // address, so host names other than it are refused.
    const QHostAddress address = host == QLatin1String("localhost")
                                     ? QHostAddress(QHostAddress::LocalHost)
                                     : QHostAddress(host);
    if (address.isNull())
        return false;
    config.address = address;
    config.port = quint16(port);
    return true;
}

// The settings that take a value: "--name VALUE" or "--name=VALUE" on the command line,
// "name = VALUE" in the configuration file. Each check returns what is wrong with the
// value, to follow the setting's name ("--listen wants ...", "listen wants ...").
struct Setting {
    // Matched exactly against the command-line name without its "--", or against the file's
    // trimmed key.
    const char* key;
    // Returns an empty string when the value was taken; the caller puts the setting's name in
    // front of a non-empty result.
    QString (*apply)(const QString& value, ParsedOptions& options);
};

QString ApplyListen(const QString& value, ParsedOptions& options) {
    if (ParseListen(value, options.config))
        return {};
    return QStringLiteral("wants ADDRESS:PORT, such as 127.0.0.1:%1, not \"%2\"")
        .arg(kDefaultPort)
        .arg(value);
}

// Clearing defaultDatabase tells PrepareDatabaseFolder not to create the folder of a path the user
// chose.
QString ApplyDb(const QString& value, ParsedOptions& options) {
    if (value.isEmpty())
        return QStringLiteral("wants a file name");
    options.config.databasePath = value;
    options.defaultDatabase = false;
    return {};  // whether its folder exists is checked at start (PrepareDatabaseFolder)
}

QString ApplyAccounts(const QString& value, ParsedOptions& options) {
    if (!IsPostgresUrl(value.toStdString()))
        return QStringLiteral("wants a PostgreSQL URL, postgresql://USER@HOST:PORT/DATABASE, "
                              "not \"%1\"")
            .arg(value);
    options.config.accountsUrl = value;
    return {};  // whether the database answers is checked at start
}

QString ApplyHashCost(const QString& value, ParsedOptions& options) {
    if (const auto cost = ParseHashCost(value.toStdString())) {
        options.config.hashCost = *cost;
        return {};
    }
    return QStringLiteral("wants interactive, moderate or min, not \"%1\"").arg(value);
}

QString ApplyHashThreads(const QString& value, ParsedOptions& options) {
    bool ok = false;
    const int threads = value.toInt(&ok);
    if (!ok || threads < 1 || threads > 64)
        return QStringLiteral("wants a number from 1 to 64, not \"%1\"").arg(value);
    options.config.hashThreads = threads;
    return {};
}

QString ApplyLogLevel(const QString& value, ParsedOptions& options) {
    if (const auto level = ParseLogLevel(value.toStdString())) {
        options.logLevel = *level;
        return {};
    }
    return QStringLiteral("wants error, warning, info or debug, not \"%1\"").arg(value);
}

QString ApplyControlSocket(const QString& value, ParsedOptions& options) {
    // An empty value is refused, so the file line "control-socket =" is an error rather than a way
    // to turn the socket off.
    if (value.isEmpty())
        return QStringLiteral("wants a path, or none");
    // Qt would take a relative name as one in the temporary folder.
    options.controlSocket =
        value == QLatin1String("none") ? QString() : QFileInfo(value).absoluteFilePath();
    options.controlSocketGiven = true;
    return {};
}

// The files are read at start (TlsCredentials.h); here only that there is a name.
QString ApplyTlsCert(const QString& value, ParsedOptions& options) {
    if (value.isEmpty())
        return QStringLiteral("wants a file name");
    options.config.tlsCertificate = value;
    return {};
}

QString ApplyTlsKey(const QString& value, ParsedOptions& options) {
    if (value.isEmpty())
        return QStringLiteral("wants a file name");
    options.config.tlsKey = value;
    return {};
}

QString ApplyCluster(const QString& value, ParsedOptions& options) {
    RedisAddress address;
    // An empty value passes and stores an empty cluster. The parsed RedisAddress only validates
    // the text and is then dropped.
    if (!value.isEmpty() && !ParseRedisUrl(value, address))
        return QStringLiteral("wants redis://HOST:PORT, such as redis://127.0.0.1:6379, not "
                              "\"%1\"")
            .arg(value);
    options.config.cluster = value;
    return {};
}

// A node's name goes into Redis keys and the log: letters, digits, ".", "_" and "-".
QString ApplyNodeName(const QString& value, ParsedOptions& options) {
    // Built once on first use; the anchors make the whole value match, so "a b" or 65 characters
    // fail.
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9._-]{1,64}$"));
    if (!kName.match(value).hasMatch())
        return QStringLiteral("wants 1 to 64 letters, digits, \".\", \"_\" or \"-\", not \"%1\"")
            .arg(value);
    options.config.nodeName = value;
    return {};
}

// A whole number from `low` to `high`, for the limits.
QString ApplyNumber(const QString& value, int low, int high, int& into) {
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < low || n > high)
        return QStringLiteral("wants a number from %1 to %2, not \"%3\"")
            .arg(low)
            .arg(high)
            .arg(value);
    into = n;
    return {};
}

// Upper bounds of the limits: a million for counts, a day in seconds for durations.
constexpr int kMaxCount = 1'000'000;
constexpr int kMaxSeconds = 86'400;

QString ApplyMaxConnections(const QString& value, ParsedOptions& options) {
    // The lower bound 0 is allowed; the usage text gives it as "none" for the limits.
    return ApplyNumber(value, 0, kMaxCount, options.config.limits.maxConnections);
}

QString ApplyMaxConnectionsPerAddress(const QString& value, ParsedOptions& options) {
    return ApplyNumber(value, 0, kMaxCount, options.config.limits.maxConnectionsPerAddress);
}

QString ApplyLoginTimeout(const QString& value, ParsedOptions& options) {
    return ApplyNumber(value, 0, kMaxSeconds, options.config.limits.loginTimeoutSeconds);
}

QString ApplyMaxFailedLogins(const QString& value, ParsedOptions& options) {
    return ApplyNumber(value, 0, kMaxCount, options.config.limits.login.maxFailures);
}

QString ApplyLoginLockout(const QString& value, ParsedOptions& options) {
    int seconds = 0;
    // The lockout alone starts at 1 second; it is stored in milliseconds, so 300 becomes 300000.
    QString wrong = ApplyNumber(value, 1, kMaxSeconds, seconds);
    if (wrong.isEmpty())
        options.config.limits.login.lockoutMs = std::int64_t(seconds) * 1000;
    return wrong;
}

QString ApplyFailedLoginDelay(const QString& value, ParsedOptions& options) {
    int seconds = 0;
    // Up to a minute per counted failure, stored in milliseconds: 2 becomes 2000.
    QString wrong = ApplyNumber(value, 0, 60, seconds);
    if (wrong.isEmpty())
        options.config.limits.login.delayStepMs = std::int64_t(seconds) * 1000;
    return wrong;
}

// clang-format off
constexpr Setting kSettings[] = {
    {"listen", ApplyListen},      {"db", ApplyDb},
    {"accounts", ApplyAccounts},
    {"hash-cost", ApplyHashCost}, {"hash-threads", ApplyHashThreads},
    {"log-level", ApplyLogLevel},
    {"control-socket", ApplyControlSocket},
    {"tls-cert", ApplyTlsCert},   {"tls-key", ApplyTlsKey},
    {"cluster", ApplyCluster},    {"node-name", ApplyNodeName},
    {"max-connections", ApplyMaxConnections},
    {"max-connections-per-address", ApplyMaxConnectionsPerAddress},
    {"login-timeout", ApplyLoginTimeout},
    {"max-failed-logins", ApplyMaxFailedLogins},
    {"login-lockout", ApplyLoginLockout},
    {"failed-login-delay", ApplyFailedLoginDelay},
};
// clang-format on

const Setting* FindSetting(QStringView key) {
    // A linear search over the table. "config" and "copy-accounts" are not in it, so their callers
    // test for them by name.
    for (const Setting& s : kSettings)
        if (key == QLatin1String(s.key))
            return &s;
    return nullptr;
}

// "--config" is a setting of the command line only: a file naming another file would
// only confuse. So is "--copy-accounts", a task to do once rather than a setting.
constexpr char kConfigOption[] = "config";
// Like kConfigOption, recognised only by ParseServerOptions; ApplyConfigText refuses both keys in
// a file.
constexpr char kCopyAccountsOption[] = "copy-accounts";

}  // namespace

ParsedOptions ParseServerOptions(const QStringList& arguments) {
    ParsedOptions parsed;
    // The defaults go in before the loop so that any setting given overrides them.
    parsed.config.databasePath = DefaultDatabasePath();
    parsed.controlSocket = DefaultControlSocketPath();
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Help and version only set flags and the loop goes on, so a bad option after "--help"
        // still ends parsing with an error.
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
        // An argument without a leading "--" gets an empty key and so falls into "unknown option".
        const QString key = name.startsWith(QLatin1String("--")) ? name.mid(2) : QString();
        const Setting* known = key.isEmpty() ? nullptr : FindSetting(key);
        const bool copy = key == QLatin1String(kCopyAccountsOption);
        if (!known && key != QLatin1String(kConfigOption) && !copy) {
            parsed.error = QStringLiteral("unknown option \"%1\"").arg(argument);
            return parsed;
        }
        QString value;
        if (equals >= 0) {
            value = argument.mid(equals + 1);
        } else if (i + 1 < arguments.size()) {
            // The next argument is consumed whatever it looks like, so "--db --listen" stores
            // "--listen" as the database name.
            value = arguments[++i];
        } else {
            parsed.error = QStringLiteral("%1 needs a value").arg(name);
            return parsed;
        }
        if (copy) {
            if (value.isEmpty()) {
                parsed.error = QStringLiteral("--copy-accounts wants a file name");
                return parsed;
            }
            parsed.copyAccountsFrom = value;
            continue;
        }
        // Past the copy case, a setting that is not in the table can only be "--config".
        if (!known) {
            if (value.isEmpty()) {
                parsed.error = QStringLiteral("--config wants a file name");
                return parsed;
            }
            // configGiven makes a missing file an error later; without it a missing default file
            // is skipped.
            parsed.configPath = value;
            parsed.configGiven = true;
            continue;
        }
        const QString wrong = known->apply(value, parsed);
        if (!wrong.isEmpty()) {
            // Names the option as typed, for example `--hash-threads wants a number from 1 to 64,
            // not "0"`.
            parsed.error = name + QLatin1Char(' ') + wrong;
            return parsed;
        }
        // Only settings that passed are recorded, in order, for ReadConfigFile to apply again over
        // the file.
        parsed.commandLine.emplace_back(key, value);
    }
    return parsed;
}

QString ApplyConfigText(const QByteArray& text, const QString& fileName, ParsedOptions& options) {
    // Lines are counted from 1 for the messages, and trimmed() also strips the "\r" of CRLF files.
    // A "#" starts a comment only as the line's first non-blank character.
    const QList<QByteArray> lines = text.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString where = QStringLiteral("%1:%2: ").arg(fileName).arg(i + 1);
        const QByteArray line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Checked before decoding, since a zero byte would decode cleanly and only shows up here.
        if (line.contains('\0'))
            return where + QStringLiteral("a zero byte; this is not a text file");
        const QString decoded = QString::fromUtf8(line);
        // Bad UTF-8 decodes to U+FFFD, which this catches; a line that holds U+FFFD itself is
        // refused as well.
        if (decoded.contains(QChar::ReplacementCharacter))
            return where + QStringLiteral("not UTF-8 text");
        // Only the first "=" splits, so the value keeps any later "=". Key and value are trimmed
        // apart, so "hash-threads = 4" and "hash-threads=4" read alike.
        const qsizetype equals = decoded.indexOf('=');
        if (equals < 0)
            return where + QStringLiteral("\"%1\" is not KEY = VALUE").arg(decoded);
        const QString key = decoded.left(equals).trimmed();
        const QString value = decoded.mid(equals + 1).trimmed();
        const Setting* known = FindSetting(key);
        if (!known) {
            if (key == QLatin1String(kConfigOption) || key == QLatin1String(kCopyAccountsOption))
                return where +
                       QStringLiteral("\"%1\" is an option of the command line only").arg(key);
            return where + QStringLiteral("unknown key \"%1\"").arg(key);
        }
        // Parsing stops at the first bad line; settings from earlier lines stay applied to
        // `options`.
        const QString wrong = known->apply(value, options);
        if (!wrong.isEmpty())
            return where + key + QLatin1Char(' ') + wrong;
    }
    return {};
}

namespace {

// What holds only for the settings together, once the file and the command line are both in.
void CheckTogether(ParsedOptions& parsed) {
    // Each check runs only when no error is set yet, so the first problem found is the one
    // reported.
    const ServerConfig& c = parsed.config;
    if (parsed.error.isEmpty() && c.tlsCertificate.isEmpty() != c.tlsKey.isEmpty())
        parsed.error = QStringLiteral("tls-cert and tls-key go together: give both for TLS, or "
                                      "neither");
    // Copying accounts is only checked here, after the file, because the accounts URL may come
    // from either source.
    if (parsed.error.isEmpty() && !parsed.copyAccountsFrom.isEmpty() && c.accountsUrl.isEmpty())
        parsed.error = QStringLiteral("--copy-accounts copies into the PostgreSQL database of "
                                      "accounts; give that too (--accounts postgresql://...)");
}

ParsedOptions ReadConfigFile(ParsedOptions parsed);

}  // namespace

// Help, version and command-line errors return before the file is read, so a broken file cannot
// block "--help".
ParsedOptions LoadServerOptions(const QStringList& arguments) {
    ParsedOptions parsed = ParseServerOptions(arguments);
    if (!parsed.error.isEmpty() || parsed.help || parsed.version)
        return parsed;
    parsed = ReadConfigFile(std::move(parsed));
    CheckTogether(parsed);
    return parsed;
}

namespace {

ParsedOptions ReadConfigFile(ParsedOptions parsed) {
    const QFileInfo info(parsed.configPath);
    // A missing default file means the built-in defaults; a path given with --config must exist
    // and fails in open below.
    if (!info.exists() && !parsed.configGiven)
        return parsed;  // no configuration file: the built-in defaults
    QFile file(parsed.configPath);
    // Checked before open so that a folder gets its own plain message.
    if (info.isDir()) {
        parsed.error = QStringLiteral("cannot read %1: it is a folder").arg(parsed.configPath);
        return parsed;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        parsed.error =
            QStringLiteral("cannot read %1: %2").arg(parsed.configPath, file.errorString());
        return parsed;
    }
    const QByteArray text = file.readAll();
    // readAll returns what it got even when reading fails part way; this keeps a cut-short file
    // from being applied.
    if (file.error() != QFileDevice::NoError) {
        parsed.error =
            QStringLiteral("cannot read %1: %2").arg(parsed.configPath, file.errorString());
        return parsed;
    }
    // Any error from the file replaces the empty one left by ParseServerOptions.
    parsed.error = ApplyConfigText(text, parsed.configPath, parsed);
    if (!parsed.error.isEmpty())
        return parsed;
    // The command line wins: its settings, already checked, go over the file's.
    for (const auto& [key, value] : parsed.commandLine)
        FindSetting(key)->apply(value, parsed);
    return parsed;
}

}  // namespace

QString DefaultDatabasePath() {
    // Under systemd (StateDirectory=), the folder the service manager made for the server.
    const QString state = qEnvironmentVariable("STATE_DIRECTORY").section(':', 0, 0);
    if (QDir::isAbsolutePath(state))
        return state + QStringLiteral("/accounts.db");
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored like an unset one, and the home folder's ".local/share"
    // is used instead.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return base + QStringLiteral("/chat-server/accounts.db");
}

// True when the database's folder exists or could be made. A folder the user named through --db is
// never created, only reported; the default one is created with its parents.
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
    // The adjacent literals join into one char array; adding std::to_string turns it into a
    // std::string, onto which the rest is appended.
    return "Usage: chat-server [options]\n"
           "\n"
           "The reference chat server. It keeps its accounts in an SQLite file and reads\n"
           "operator commands from standard input.\n"
           "\n"
           "Options (each also a key of the configuration file, without the dashes:\n"
           "\"hash-threads = 4\"; the command line wins over the file):\n"
           "  --config FILE          the configuration file (default\n"
           "                         /etc/chat-server/chat-server.conf, when it exists)\n"
           "  --listen ADDRESS:PORT  where to listen (default 127.0.0.1:" +
           std::to_string(kDefaultPort) +
           "; port 0 picks a\n"
           "                         free port, which the log names)\n"
           "  --db FILE              the accounts database, created when missing; its\n"
           "                         folder must exist (default\n"
           "                         $STATE_DIRECTORY/accounts.db under systemd, else\n"
           "                         $XDG_DATA_HOME/chat-server/accounts.db, else\n"
           "                         ~/.local/share/chat-server/accounts.db)\n"
           "  --accounts URL         keep the accounts in this PostgreSQL database\n"
           "                         (postgresql://USER@HOST:PORT/DATABASE) instead of\n"
           "                         the --db file; several servers may share it\n"
           "  --copy-accounts FILE   copy the accounts of the SQLite file FILE into the\n"
           "                         --accounts database, report how many, and end;\n"
           "                         names that exist there already are skipped\n"
           "                         (command line only)\n"
           "  --hash-cost COST       password hashing cost for new passwords: interactive\n"
           "                         (default), moderate or min (for tests and benchmarks)\n"
           "  --hash-threads N       threads that hash passwords (default 2)\n"
           "  --log-level LEVEL      the least a log line must be to be written: error,\n"
           "                         warning, info (default) or debug\n"
           "  --control-socket PATH  the local socket that takes console commands\n"
           "                         (chat-server-ctl), mode 0600, or none (default\n"
           "                         $RUNTIME_DIRECTORY/control.sock under systemd, else\n"
           "                         $XDG_RUNTIME_DIR/chat-server.sock, else none)\n"
           "  --tls-cert FILE        speak TLS with this certificate (PEM, the chain\n"
           "                         after it); needs --tls-key (default: plain TCP)\n"
           "  --tls-key FILE         the certificate's private key (PEM, no passphrase)\n"
           "  --cluster redis://HOST:PORT\n"
           "                         serve as one node of a cluster that shares its users,\n"
           "                         rooms and messages through this Redis server; every\n"
           "                         node uses the same accounts (default: alone)\n"
           "  --node-name NAME       this node's name in the cluster: letters, digits,\n"
           "                         \".\", \"_\" and \"-\", unique among the nodes (default\n"
           "                         the host name, \"-\" and the port it listens on)\n"
           "\n"
           "Limits (0: none), which SIGHUP also changes:\n"
           "  --max-connections N    connections at once (default 1000)\n"
           "  --max-connections-per-address N\n"
           "                         connections from one address (default 20)\n"
           "  --login-timeout SECONDS\n"
           "                         a connection not logged in by then is closed\n"
           "                         (default 60)\n"
           "  --max-failed-logins N  failed logins of an account, or from an address,\n"
           "                         after which its logins are refused (default 5)\n"
           "  --login-lockout SECONDS\n"
           "                         how long after the last failure they are refused\n"
           "                         (default 300, at least 1)\n"
           "  --failed-login-delay SECONDS\n"
           "                         before that, each refusal waits this long for each\n"
           "                         failure counted but the first (default 1)\n"
           "\n"
           "  -h, --help             show this text\n"
           "  --version              show the version\n"
           "\n"
           "Console commands (one per line on standard input or the control socket):\n"
           "  kick USER        send KILL to the user and log it out\n"
           "  killroom ROOM    send KILLCHAT to the room's owner and remove the room\n"
           "  say TEXT         broadcast TEXT from \"Server\"\n"
           "  who              list the users on line\n"
           "  rooms            list the rooms and their members, owner first\n"
           "  shutdown         send \"Server Logout.\" to everybody and end the server\n"
           "  help             list the commands\n"
           "\n"
           "SIGTERM and SIGINT shut down like the shutdown command; SIGHUP reads the\n"
           "configuration file again. See chat-server(8).\n";
}

}  // namespace chat::server
