/*
 * Runs the chat-cli binary as a child process, writes lines to its standard input and turns each
 * newline-ended line of its standard output into a JSON object in an event list. Output is
 * collected when readyReadStandardOutput fires and once more after the process ends, and a partial
 * line waits in a buffer until its newline arrives. Every wait scans the event list from a
 * consumed index, so a series of waits matches events in order and no event is matched twice. The
 * free helpers build such waits for list, member and message events.
 */
#include "CliProcess.h"

#include "WaitUntil.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace chat::testing {

CliProcess::CliProcess(const QStringList& arguments, const QProcessEnvironment& environment) {
    // Standard error is kept apart so it never lands among the JSON lines; only Transcript and
    // ErrorOutput read it.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setProcessEnvironment(environment);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { ReadOutput(); });
    m_process.start(QStringLiteral(CHAT_BINARY_DIR "/cli/chat-cli"), arguments);
    m_process.waitForStarted();
}

CliProcess::~CliProcess() {
    // A process still running, as after a failed test, is killed and reaped before the QProcess
    // goes away.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void CliProcess::Line(const std::string& utf8) {
    m_process.write(utf8.data(), qint64(utf8.size()));
    m_process.write("\n");
}

void CliProcess::CloseInput() {
    m_process.closeWriteChannel();
}

// Complete lines are taken and the rest is kept: with pending `{"a":1}\n{"b"` one event is added
// and `{"b"` stays for the next read. A line that does not parse as a JSON object becomes an
// "unparsable-output" event carrying the raw text, so it keeps its place in the order and shows in
// the transcript.
void CliProcess::ReadOutput() {
    m_pending += m_process.readAllStandardOutput();
    qsizetype newline;
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray line = m_pending.left(newline);
        m_pending.remove(0, newline + 1);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject()) {
            QJsonObject bad;
            bad["event"] = "unparsable-output";
            bad["line"] = QString::fromUtf8(line);
            m_events.push_back(bad);
            continue;
        }
        m_events.push_back(doc.object());
    }
}

// Each poll rescans from m_consumed; a match moves m_consumed past it, so unmatched events before
// it are skipped by later waits too. With events a, b, c and nothing consumed, waiting for b sets
// m_consumed to 2 and a later wait for a fails. On timeout nothing is consumed and the result is
// empty.
std::optional<QJsonObject> CliProcess::WaitFor(const std::function<bool(const QJsonObject&)>& match,
                                               int timeoutMs) {
    std::optional<QJsonObject> found;
    WaitUntil(
        [&] {
            for (std::size_t i = m_consumed; i < m_events.size(); ++i) {
                if (match(m_events[i])) {
                    found = m_events[i];
                    m_consumed = i + 1;
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return found;
}

std::optional<QJsonObject> CliProcess::WaitForEvent(const QString& event, int timeoutMs) {
    return WaitFor([&](const QJsonObject& o) { return o["event"].toString() == event; }, timeoutMs);
}

int CliProcess::WaitForExit(int timeoutMs) {
    const bool done =
        WaitUntil([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    // Lines written just before the exit may not have been read through the signal yet.
    ReadOutput();
    if (!done)
        return -1;
    // -2 marks a crash, keeping it apart from the -1 of a timeout.
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -2;
}

std::string CliProcess::Transcript() const {
    std::string out;
    for (const QJsonObject& event : m_events)
        out += QJsonDocument(event).toJson(QJsonDocument::Compact).toStdString() + "\n";
    // Reading standard error drains it, so a second call shows none of the text the first one
    // showed.
    return out + "stderr: " + const_cast<QProcess&>(m_process).readAllStandardError().toStdString();
}

QStringList ListNames(const QJsonObject& event) {
    QStringList names;
    // Empty names are dropped, so a names array of "amy" and "" equals the list {"amy"}.
    for (const QJsonValue& v : event["names"].toArray())
        if (!v.toString().isEmpty())
            names << v.toString();
    return names;
}

static bool WaitList(CliProcess& cli, const char* event, const QStringList& names, int timeoutMs) {
    // QStringList equality is order-sensitive: the names must come in the order given.
    return bool(cli.WaitFor(
        [&](const QJsonObject& e) { return e["event"] == event && ListNames(e) == names; },
        timeoutMs));
}

bool WaitUsers(CliProcess& cli, const QStringList& users, int timeoutMs) {
    return WaitList(cli, "users", users, timeoutMs);
}

bool WaitRooms(CliProcess& cli, const QStringList& rooms, int timeoutMs) {
    return WaitList(cli, "rooms", rooms, timeoutMs);
}

bool WaitMembers(CliProcess& cli, const QString& room, const QStringList& members, int timeoutMs) {
    return bool(cli.WaitFor(
        [&](const QJsonObject& e) {
            return e["event"] == "members" && e["room"] == room && ListNames(e) == members;
        },
        timeoutMs));
}

bool WaitMessage(CliProcess& cli, const char* event, const QString& from, const QString& text,
                 int timeoutMs) {
    return bool(cli.WaitFor(
        [&](const QJsonObject& e) {
            return e["event"] == event && e["from"] == from && e["text"] == text;
        },
        timeoutMs));
}

QString LastReason(const CliProcess& cli) {
    // Looks at the very last event, consumed or not; it is empty when there are no events or that
    // event has no reason.
    return cli.events().empty() ? QString() : cli.events().back()["reason"].toString();
}

}  // namespace chat::testing
