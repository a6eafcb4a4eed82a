/*
 * Maps log levels to names and syslog priorities, and formats and writes log lines to standard
 * error. IsJournalStream decides at start-up which of the two line forms LogWriter uses. Write
 * filters by the level set, while WriteAlways does not.
 */
#include "Log.h"

#include <cstdio>
#include <sys/stat.h>

namespace chat::server {

namespace {

struct LevelName {
    LogLevel level;
    std::string_view name;
    int priority;  // syslog's: LOG_ERR, LOG_WARNING, LOG_INFO, LOG_DEBUG
};

// The enum order Error < Warning < Info < Debug is what Write's `level <= m_level` relies on.
constexpr LevelName kLevels[] = {
    {LogLevel::Error, "error", 3},
    {LogLevel::Warning, "warning", 4},
    {LogLevel::Info, "info", 6},
    {LogLevel::Debug, "debug", 7},
};

const LevelName& Find(LogLevel level) {
    for (const LevelName& l : kLevels)
        if (l.level == level)
            return l;
    // A level missing from the table falls back to the first entry.
    return kLevels[0];
}

}  // namespace

std::optional<LogLevel> ParseLogLevel(std::string_view name) {
    for (const LevelName& l : kLevels)
        if (l.name == name)
            return l.level;
    return std::nullopt;
}

const char* LogLevelName(LogLevel level) {
    // The names come from string literals, so data() is NUL-terminated.
    return Find(level).name.data();
}

bool IsJournalStream(int fd, const QByteArray& journalStream) {
    const qsizetype colon = journalStream.indexOf(':');
    // A missing colon, or an empty device part, cannot name a stream.
    if (colon <= 0)
        return false;
    bool deviceOk = false, inodeOk = false;
    const qulonglong device = journalStream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = journalStream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st {};
    if (!deviceOk || !inodeOk || ::fstat(fd, &st) != 0)
        return false;
    // Only the same device and inode identify the journal's stream; a redirected standard error
    // fails here.
    return qulonglong(st.st_dev) == device && qulonglong(st.st_ino) == inode;
}

QByteArray LogWriter::Format(LogLevel level, const QByteArray& text, const QDateTime& now) const {
    const LevelName& l = Find(level);
    if (m_journal)
        return '<' + QByteArray::number(l.priority) + '>' + text + '\n';
    return now.toUTC().toString(Qt::ISODateWithMs).toUtf8() + ' ' +
           QByteArray(l.name.data(), qsizetype(l.name.size())) + ": " + text + '\n';
}

void LogWriter::Write(LogLevel level, const QByteArray& text) const {
    // With Info set, Debug (3 > 2) is dropped and Warning (1) is written.
    if (level <= m_level)
        WriteAlways(level, text);
}

void LogWriter::WriteAlways(LogLevel level, const QByteArray& text) const {
    const QByteArray line = Format(level, text, QDateTime::currentDateTimeUtc());
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
    // Flushed per line, so lines appear at once even when standard error is buffered.
    std::fflush(stderr);
}

}  // namespace chat::server
