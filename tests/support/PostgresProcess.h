#pragma once
// A PostgreSQL server of a test: initdb and postgres in a temporary folder, listening on a
// free loopback port with its unix socket inside the folder, trusting every local
// connection. Nothing of the system's own PostgreSQL (its service, its clusters) is used.
//
// postgres refuses to run as root, and CI runs the tests as root; then the server runs as
// the unprivileged system user "postgres" (Debian's package makes it), or as
// "chat-test-postgres", which is created when neither exists, and the folder is given to
// that user.
//
// Stop() and Start() again keep the data and the port, for tests of an outage. The
// destructor stops the server, also when the test failed half way.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace chat::testing {

class PostgresProcess {
public:
    PostgresProcess();
    ~PostgresProcess();
    PostgresProcess(const PostgresProcess&) = delete;
    PostgresProcess& operator=(const PostgresProcess&) = delete;

    // Creates the cluster on first use, then starts the server and waits until it takes
    // connections. False, with the reason in error(), when it did not come up.
    bool Start();
    // A fast shutdown: open connections are cut, as when the database goes away.
    bool Stop();
    bool running() const { return m_running; }

    // postgresql://chat@127.0.0.1:PORT/DATABASE; the database "chat" exists from the start.
    QString Url(const QString& database = QStringLiteral("chat")) const;
    // Creates another empty database, for tests that need a fresh one beside "chat".
    bool CreateDatabase(const QString& name);
    // Runs SQL through psql as the user "chat"; its output, or an empty string and error().
    QString Psql(const QString& sql, const QString& database = QStringLiteral("chat"));
    quint16 port() const { return m_port; }
    const QString& error() const { return m_error; }
    // The server's log, for failure messages.
    QString Log() const;

private:
    // Runs a PostgreSQL program as the server's user; false with error() when it failed.
    bool Run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);
    bool PrepareUser();
    bool InitCluster();

    QTemporaryDir m_folder;
    QString m_binDir;
    QString m_user;  // empty when the test does not run as root
    quint16 m_port = 0;
    bool m_initialised = false;
    bool m_running = false;
    QString m_error;
};

}  // namespace chat::testing
