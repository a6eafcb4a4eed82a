#pragma once
// A Redis server of a test: redis-server on a free loopback port, nothing saved to disk
// (--save '' --appendonly no), its working folder a temporary one. Stop() and Start()
// again use the same port, for tests of an outage; the destructor stops it, also when the
// test failed half way.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace chat::testing {

class RedisProcess {
public:
    RedisProcess() = default;
    ~RedisProcess();
    RedisProcess(const RedisProcess&) = delete;
    RedisProcess& operator=(const RedisProcess&) = delete;

    // Starts the server and waits until it takes connections. False, with the reason in
    // error(), when it did not come up.
    bool Start();
    bool Stop();
    bool running() const { return m_process.state() == QProcess::Running && m_ready; }

    // redis://127.0.0.1:PORT
    QString Url() const { return QStringLiteral("redis://127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    const QString& error() const { return m_error; }
    const QByteArray& output() const { return m_output; }

private:
    bool StartOn(quint16 port);

    QTemporaryDir m_folder;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
    bool m_ready = false;
    QString m_error;
};

}  // namespace chat::testing
