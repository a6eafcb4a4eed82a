#include "ServerProcess.h"

#include "WaitUntil.h"

#include <QFile>
#include <QRegularExpression>

namespace chat::server::test {

using chat::testing::WaitUntil;

ServerProcess::ServerProcess() {
    QObject::connect(&m_process, &QProcess::readyReadStandardError,
                     [this] { m_stderr += m_process.readAllStandardError(); });
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_stdout += m_process.readAllStandardOutput(); });
}

ServerProcess::~ServerProcess() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

quint16 ServerProcess::Start(const QString& db, QStringList arguments, quint16 port) {
    if (!db.isEmpty())
        arguments << "--db" << db;
    // Tests open many connections from 127.0.0.1 and take their time to log in; the limits
    // on that have tests of their own, which set them.
    for (const char* limit : {"--max-connections-per-address", "--login-timeout"})
        if (!arguments.join(' ').contains(QLatin1String(limit)))
            arguments << limit << "0";
    // Nor do the servers of tests running side by side meet at one default control socket;
    // the tests of the socket name theirs, or give it a runtime folder of its own.
    if (!arguments.contains(QStringLiteral("--control-socket")) &&
        !arguments.contains(QStringLiteral("--config")) &&
        !m_process.processEnvironment().contains(QStringLiteral("RUNTIME_DIRECTORY")))
        arguments << "--control-socket"
                  << "none";
    arguments << "--listen" << QStringLiteral("127.0.0.1:%1").arg(port) << "--hash-cost"
              << "min";
    m_process.start(kServerProgram, arguments);
    static const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    QRegularExpressionMatch match;
    WaitUntil([&] {
        match = listening.match(QString::fromUtf8(m_stderr));
        return match.hasMatch() || m_process.state() == QProcess::NotRunning;
    });
    return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
}

qint64 ServerProcess::MemoryKiB(const char* field) const {
    QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').front().toLongLong();
    return -1;
}

bool ServerProcess::WaitExit() {
    return WaitUntil([&] { return m_process.state() == QProcess::NotRunning; });
}

bool ServerProcess::WaitStdout(const QByteArray& text) {
    return WaitUntil([&] { return m_stdout.contains(text); });
}

}  // namespace chat::server::test
