#pragma once
// A chat-cli process driven by a test: lines to its standard input, its JSON events
// collected from standard output, its exit status.

#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace chat::testing {

class CliProcess {
public:
    // Starts build/cli/chat-cli with `arguments` (and `environment`).
    explicit CliProcess(const QStringList& arguments, const QProcessEnvironment& environment =
                                                          QProcessEnvironment::systemEnvironment());
    ~CliProcess();

    void Line(const std::string& utf8);
    void CloseInput();

    // Waits for an event matching `match`, searching from the first event not yet
    // consumed by an earlier wait; consumes everything up to and including it.
    std::optional<QJsonObject> WaitFor(const std::function<bool(const QJsonObject&)>& match,
                                       int timeoutMs = 10000);
    std::optional<QJsonObject> WaitForEvent(const QString& event, int timeoutMs = 10000);
    // Waits for the process to end; its exit status, or -1 on timeout.
    int WaitForExit(int timeoutMs = 10000);

    const std::vector<QJsonObject>& events() const { return m_events; }
    // Events not yet consumed by a wait.
    std::vector<QJsonObject> Unconsumed() const {
        return {m_events.begin() + std::ptrdiff_t(m_consumed), m_events.end()};
    }
    qint64 pid() const { return m_process.processId(); }
    QByteArray ErrorOutput() { return m_process.readAllStandardError(); }
    // Every event as a compact JSON line, for failure messages.
    std::string Transcript() const;

private:
    void ReadOutput();
    QProcess m_process;
    QByteArray m_pending;
    std::vector<QJsonObject> m_events;
    std::size_t m_consumed = 0;
};

// The waits the server tests make on a client's events. The names of a list event, empty
// names left out; a list (users, rooms) or a room's members equal to the names given; a
// message event from `from` with `text`; the reason of the last event ("closed").
QStringList ListNames(const QJsonObject& event);
bool WaitUsers(CliProcess& cli, const QStringList& users, int timeoutMs = 10000);
bool WaitRooms(CliProcess& cli, const QStringList& rooms, int timeoutMs = 10000);
bool WaitMembers(CliProcess& cli, const QString& room, const QStringList& members,
                 int timeoutMs = 10000);
bool WaitMessage(CliProcess& cli, const char* event, const QString& from, const QString& text,
                 int timeoutMs = 10000);
QString LastReason(const CliProcess& cli);

}  // namespace chat::testing
