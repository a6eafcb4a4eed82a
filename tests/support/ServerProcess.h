#pragma once
// chat-server as a child process of a test: started on a free loopback port with the
// cheapest password hashing and no limit on connections per address or on the time to log
// in (unless the test sets them), its standard input writable, its output collected.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace chat::server::test {

inline const QString kServerProgram = QStringLiteral(CHAT_BINARY_DIR "/server/chat-server");

class ServerProcess {
public:
    ServerProcess();
    ~ServerProcess();

    // Starts on `port` (0: a free one) with the database `db` (none: the default); returns
    // the port, or 0 when the server did not come up.
    quint16 Start(const QString& db, QStringList arguments = {}, quint16 port = 0);
    bool WaitExit();
    bool WaitStdout(const QByteArray& text);
    void Command(const char* line) { m_process.write(QByteArray(line) + "\n"); }
    // A line of /proc/PID/status in KiB: "VmHWM" (peak resident memory) or "VmRSS"; -1
    // when it cannot be read.
    qint64 MemoryKiB(const char* field) const;

    QProcess m_process;
    QByteArray m_stdout, m_stderr;
};

}  // namespace chat::server::test
