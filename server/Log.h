#pragma once
// The server's log: one line per event on standard error, each with a level.
//
// Under systemd the journal reads standard error: it keeps its own time, and reads a line's
// level from a "<N>" prefix (the syslog priority). So when standard error is the journal's
// stream (JOURNAL_STREAM names its device and inode) a line is "<N>text"; anywhere else it
// is "2026-12-13T12:00:00.000Z LEVEL: text", for a file or a terminal.

#include <QByteArray>
#include <QDateTime>

#include <optional>
#include <string_view>

namespace chat::server {

enum class LogLevel { Error, Warning, Info, Debug };

std::optional<LogLevel> ParseLogLevel(std::string_view name);  // "error", ..., "debug"
const char* LogLevelName(LogLevel level);

// True when standard error (`fd`) is the stream that JOURNAL_STREAM ("DEV:INODE") names.
bool IsJournalStream(int fd, const QByteArray& journalStream);

class LogWriter {
public:
    explicit LogWriter(bool journal) : m_journal(journal) {}

    void SetLevel(LogLevel level) { m_level = level; }
    LogLevel level() const { return m_level; }
    bool journal() const { return m_journal; }

    // The line as it is written, newline included.
    QByteArray Format(LogLevel level, const QByteArray& text, const QDateTime& now) const;
    // Writes the line to standard error unless its level is below the one set.
    void Write(LogLevel level, const QByteArray& text) const;
    // Writes it whatever the level set: the line that says where the server listens.
    void WriteAlways(LogLevel level, const QByteArray& text) const;

private:
    bool m_journal;
    LogLevel m_level = LogLevel::Info;
};

}  // namespace chat::server
