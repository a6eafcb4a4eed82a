/*
 * Runs a private PostgreSQL cluster for a test, using the server programs found when the object is
 * built. Start() creates the cluster once through InitCluster, which hands the folder to an
 * unprivileged user when running as root and then runs initdb. It then launches the server with
 * pg_ctl, retrying on new ports, and creates the "chat" database on the first successful start.
 * Every program goes through Run, which switches to m_user when one is set and keeps the last
 * failure in m_error.
 */
#include "PostgresProcess.h"

#include "FreePort.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <pwd.h>
#include <unistd.h>

namespace chat::testing {

namespace {

// Debian keeps the server programs out of PATH, one folder per major version.
QString FindBinDir() {
    // Sorted newest first with a numeric comparison, so "16" comes before "9.6". The first version
    // whose bin folder has initdb wins.
    QStringList versions = QDir("/usr/lib/postgresql").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString& a, const QString& b) { return numeric.compare(a, b) > 0; });
    for (const QString& version : versions) {
        QString dir = "/usr/lib/postgresql/" + version + "/bin";
        if (QFile::exists(dir + "/initdb"))
            return dir;
    }
    return {};
}

// A pg_ctl option string is split by a shell.
QString ShellQuoted(QString text) {
    // Each quote becomes close, escaped quote, reopen: it's becomes 'it'\''s'.
    return "'" + text.replace("'", "'\\''") + "'";
}

const char* const kFallbackUser = "chat-test-postgres";

}  // namespace

PostgresProcess::PostgresProcess() : m_binDir(FindBinDir()) {}

PostgresProcess::~PostgresProcess() {
    if (m_running)
        Run("pg_ctl", {"-D", m_folder.filePath("data"), "-m", "immediate", "-w", "stop"});
}

bool PostgresProcess::Run(const QString& program, const QStringList& arguments,
                          QByteArray* output) {
    // With no bin folder found, the name is looked up on PATH.
    const QString path = m_binDir.isEmpty() ? program : m_binDir + "/" + program;
    QProcess process;
    // The user of the server may not enter the test's own working folder.
    process.setWorkingDirectory(m_folder.path());
    if (m_user.isEmpty())
        process.start(path, arguments);
    else
        process.start("runuser", QStringList{"-u", m_user, "--", path} + arguments);
    // Waits at most two minutes; a program still running then is killed below.
    const bool finished = process.waitForFinished(120000);
    // Standard output is kept even when the program fails.
    if (output)
        *output = process.readAllStandardOutput();
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!finished) {
            process.kill();
            process.waitForFinished();
        }
        m_error = program + " " + arguments.join(' ') + ": " +
                  QString::fromLocal8Bit(process.readAllStandardError()) + process.errorString();
        return false;
    }
    return true;
}

bool PostgresProcess::PrepareUser() {
    // Not root: m_user stays empty and Run starts programs directly.
    if (::geteuid() != 0)
        return true;
    // Prefers an existing "postgres" user. Otherwise useradd creates the fallback, and its exit
    // status is ignored in favour of the getpwnam check that follows.
    const char* user = ::getpwnam("postgres") ? "postgres" : kFallbackUser;
    if (!::getpwnam(user)) {
        QProcess useradd;
        useradd.start("useradd", {"--system", "--no-create-home", "--shell", "/usr/sbin/nologin",
                                  kFallbackUser});
        useradd.waitForFinished(60000);
        // Another test may have made it in the meantime; only its existence matters.
        if (!::getpwnam(user)) {
            m_error = QString("cannot create the system user ") + user + ": " +
                      QString::fromLocal8Bit(useradd.readAllStandardError());
            return false;
        }
    }
    const passwd* entry = ::getpwnam(user);
    // Only the folder itself is chowned; initdb, run as that user, then creates the data inside
    // it.
    if (::chown(QFile::encodeName(m_folder.path()).constData(), entry->pw_uid, entry->pw_gid) !=
        0) {
        m_error = "cannot give " + m_folder.path() + " to " + user;
        return false;
    }
    m_user = user;
    return true;
}

bool PostgresProcess::InitCluster() {
    if (!m_folder.isValid()) {
        m_error = "cannot make a temporary folder: " + m_folder.errorString();
        return false;
    }
    if (m_binDir.isEmpty()) {
        m_error = "no PostgreSQL server programs under /usr/lib/postgresql (package postgresql)";
        return false;
    }
    // --no-sync: a test's cluster need not survive a power cut.
    return PrepareUser() &&
           Run("initdb", {"-D", m_folder.filePath("data"), "-U", "chat", "--auth=trust",
                          "--encoding=UTF8", "--locale=C", "--no-sync", "--no-instructions"});
}

bool PostgresProcess::Start() {
    if (m_running)
        return true;
    if (!m_initialised && !InitCluster())
        return false;
    // A port of zero means no start has succeeded yet.
    const bool firstStart = m_port == 0;
    // A port free a moment ago may have been taken since by another test; a first start
    // tries another one. A restart keeps its port, which the servers under test know.
    for (int attempt = 0; attempt < (firstStart ? 3 : 1); ++attempt) {
        if (firstStart)
            m_port = FreeLoopbackPort();
        const QString options =
            QStringList{"-p", QString::number(m_port),      "-k", ShellQuoted(m_folder.path()),
                        "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off"}
                .join(' ');
        if (Run("pg_ctl", {"-D", m_folder.filePath("data"), "-l", m_folder.filePath("postgres.log"),
                           "-o", options, "-w", "-t", "120", "start"})) {
            m_running = true;
            break;
        }
        // pg_ctl may give up waiting on a server that does start after all.
        Run("pg_ctl", {"-D", m_folder.filePath("data"), "-m", "immediate", "-w", "stop"});
    }
    if (!m_running) {
        m_error += "\n" + Log();
        if (firstStart)
            m_port = 0;
        return false;
    }
    if (!m_initialised) {
        m_initialised = true;
        // The "chat" database is made only on the first successful start; restarts find it in the
        // kept data.
        if (!CreateDatabase("chat")) {
            Stop();
            return false;
        }
    }
    return true;
}

bool PostgresProcess::Stop() {
    if (!m_running)
        return true;
    // If pg_ctl fails, m_running stays true, so the destructor still tries an immediate stop.
    m_running = !Run("pg_ctl", {"-D", m_folder.filePath("data"), "-m", "fast", "-w", "stop"});
    return !m_running;
}

QString PostgresProcess::Url(const QString& database) const {
    return QStringLiteral("postgresql://chat@127.0.0.1:%1/%2").arg(m_port).arg(database);
}

QString PostgresProcess::Psql(const QString& sql, const QString& database) {
    QByteArray output;
    if (!Run("psql",
             {"-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
              QString::number(m_port), "-U", "chat", "-d", database, "-c", sql},
             &output))
        return {};
    return QString::fromUtf8(output);
}

bool PostgresProcess::CreateDatabase(const QString& name) {
    return Run("createdb", {"-h", "127.0.0.1", "-p", QString::number(m_port), "-U", "chat", name});
}

QString PostgresProcess::Log() const {
    QFile log(m_folder.filePath("postgres.log"));
    // Empty when the log cannot be opened, for example before the server has ever been started.
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

}  // namespace chat::testing
