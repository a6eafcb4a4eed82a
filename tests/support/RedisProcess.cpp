/*
 * Runs redis-server for a test. Start() picks the port, and StartOn launches the server and reads
 * its merged output until the ready line appears or the process exits. m_ready is set only after
 * the ready line, so running() needs both a live process and a finished startup.
 */
#include "RedisProcess.h"

#include "FreePort.h"
#include "WaitUntil.h"

namespace chat::testing {

RedisProcess::~RedisProcess() {
    Stop();
}

bool RedisProcess::Start() {
    if (running())
        return true;
    if (!m_folder.isValid()) {
        m_error = "cannot make a temporary folder: " + m_folder.errorString();
        return false;
    }
    // Once a start has succeeded, m_port is kept, so a restart makes one attempt on the same port.
    if (m_port != 0)
        return StartOn(m_port);
    // The port was free a moment ago; another test may have taken it since.
    for (int attempt = 0; attempt < 3; ++attempt)
        if (StartOn(FreeLoopbackPort()))
            return true;
    return false;
}

bool RedisProcess::StartOn(quint16 port) {
    m_ready = false;
    m_output.clear();
    // Output is merged so the ready line is found whichever stream it is written to.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_folder.path());
    m_process.start("redis-server",
                    {"--port", QString::number(port), "--bind", "127.0.0.1", "--save", "",
                     "--appendonly", "no", "--dir", m_folder.path(), "--daemonize", "no",
                     "--protected-mode", "yes", "--loglevel", "notice"});
    // Polls for up to 30 seconds and stops early when the process exits, for example when the port
    // is taken.
    WaitUntil(
        [&] {
            m_output += m_process.readAll();
            return m_output.contains("Ready to accept connections") ||
                   m_process.state() == QProcess::NotRunning;
        },
        30000);
    if (!m_output.contains("Ready to accept connections")) {
        m_error = "redis-server did not start: " + m_process.errorString() + "\n" +
                  QString::fromLocal8Bit(m_output);
        // Also ends a server that is still running but never reported ready.
        Stop();
        return false;
    }
    m_port = port;
    m_ready = true;
    return true;
}

bool RedisProcess::Stop() {
    m_ready = false;
    if (m_process.state() == QProcess::NotRunning)
        return true;
    // SIGTERM: redis-server closes its port and exits at once (it saves nothing here).
    m_process.terminate();
    if (!m_process.waitForFinished(30000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
    m_output += m_process.readAll();
    return true;
}

}  // namespace chat::testing
