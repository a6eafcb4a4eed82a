#include "ConversationLog.h"

#include "Big5.h"
#include "MessageFile.h"
#include "MessageText.h"
#include "RegularFile.h"
#include "Texts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chat {

namespace {

constexpr std::string_view kFinal = "\\par }\n";
constexpr int kMaxNameLength = 80;
constexpr QFileDevice::Permissions kOwnerOnlyFolder =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
constexpr QFileDevice::Permissions kOwnerOnlyFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;

}  // namespace

QString SafeFileName(const std::string& big5Name) {
    const QString name = big5::ToQString(big5Name);
    QString safe;
    for (const QChar c : name) {
        const bool unsafe = c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20 ||
                            c.unicode() == 0x7F || c == QChar::ReplacementCharacter;
        safe += unsafe ? QChar('_') : c;
    }
    if (safe.startsWith('.'))
        safe.replace(0, 1, '_');
    if (safe.isEmpty())
        safe = "_";
    if (safe.size() > kMaxNameLength)
        safe.truncate(kMaxNameLength);
    if (safe != name) {
        const QByteArray hash = QCryptographicHash::hash(
            QByteArray(big5Name.data(), qsizetype(big5Name.size())), QCryptographicHash::Sha1);
        safe += "-" + QString::fromLatin1(hash.toHex().left(8));
    }
    return safe;
}

ConversationLog::ConversationLog(QString folder, std::string account,
                                 std::function<void(const std::string&)> onError)
    : m_folder(std::move(folder)), m_account(std::move(account)), m_onError(std::move(onError)) {}

QString ConversationLog::AccountFolder() const {
    return QDir(m_folder).filePath(SafeFileName(m_account));
}

QString ConversationLog::FileFor(Kind kind, const std::string& conversation, QDate day) const {
    return QDir(m_folder).filePath(
        SafeFileName(m_account) + "/" + (kind == Kind::Room ? "rooms/" : "talks/") +
        SafeFileName(conversation) + "/" + day.toString(Qt::ISODate) + ".mg");
}

QString ConversationLog::TextFileFor(Kind kind, const std::string& conversation, QDate day) const {
    QString path = FileFor(kind, conversation, day);
    path.chop(3);
    return path + ".txt";
}

void ConversationLog::Report(const QString& path) {
    // Once per conversation and day: the plain-text file fails with its message file when
    // their folder cannot be made.
    if (!m_reported.insert(QFileInfo(path).absolutePath()).second)
        return;
    std::string where;
    big5::FromQString(path, where);
    if (m_onError)
        m_onError(std::string(text::kCannotLog) + where);
}

bool ConversationLog::MakePrivateFolders(const QString& path) const {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return false;
    // From the file's folder up to the logs' folder itself, which only this program uses.
    const QString root = QDir::cleanPath(QFileInfo(m_folder).absoluteFilePath());
    for (QString at = QDir::cleanPath(folder); at.startsWith(root); at = QFileInfo(at).path()) {
        if (QFile::permissions(at) != kOwnerOnlyFolder &&
            !QFile::setPermissions(at, kOwnerOnlyFolder))
            return false;
        if (at == root)
            break;
    }
    return true;
}

void ConversationLog::WriteTextLine(const QString& path, const std::string& line) {
    bool& broken = m_brokenTextFiles[path];
    if (broken)
        return;
    // Appended through a descriptor of our own: created for the owner alone, never through
    // a symbolic link, and never into anything but a regular file (a named pipe there would
    // hold the program).
    bool written = false;
    if (MakePrivateFolders(path)) {
        const QByteArray name = QFile::encodeName(path);
        const int fd =
            ::open(name.constData(),
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
            written = ::fchmod(fd, 0600) == 0 &&
                      ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        }
        if (fd >= 0)
            ::close(fd);
    }
    if (!written) {
        broken = true;
        Report(path);
    }
}

ConversationLog::OpenFile& ConversationLog::Open(const QString& path) {
    auto found = m_files.find(path);
    if (found != m_files.end())
        return found->second;
    OpenFile& file = m_files[path];
    // A file of today from an earlier run goes on where it ended, when it is a transcript.
    // Only a regular file is read, and only up to the size of a message file: a named pipe
    // there would hold the program at the first message, /dev/zero would fill the memory.
    // Anything else that stands there is left alone (never replaced: it may be a log too
    // large to open) and logging that conversation stops with a message.
    const QFileInfo info(path);
    if (info.exists() || info.isSymLink()) {
        std::optional<std::string> text = ReadBack(path, 0);
        if (!text) {
            file.broken = true;
            Report(path);
            return file;
        }
        if (!text->empty()) {
            // Written by an older run that left it readable to others: private from now on.
            MakePrivateFolders(path);
            QFile::setPermissions(path, kOwnerOnlyFile);
            Remember(file, *text);
            file.first = false;
            return file;
        }
    }
    Remember(file, kEmptyDocument);
    file.size = 0;  // not on the disk yet
    return file;
}

std::optional<std::string> ConversationLog::ReadBack(const QString& path,
                                                     std::size_t expected) const {
    // Our own file may have grown past the size of a message file during the day.
    const qint64 limit = std::max<qint64>(kMaxMessageFileBytes, qint64(expected));
    QFile existing;
    QString why;
    const bool usable = platform::OpenRegularFile(path, existing, &why) && existing.size() <= limit;
    const QByteArray bytes = usable ? existing.read(limit + 1) : QByteArray();
    if (!usable || existing.error() != QFileDevice::NoError || bytes.size() > limit)
        return std::nullopt;
    std::string text(bytes.constData(), std::size_t(bytes.size()));
    if (FinalParagraphMark(text) == std::string::npos || text.rfind("{\\rtf1", 0) != 0)
        return std::string();  // not a transcript: to be written anew
    return text;
}

void ConversationLog::Remember(OpenFile& file, std::string_view document) {
    const std::size_t lf = document.find('\n');
    std::size_t end = lf == std::string_view::npos ? document.size() : lf + 1;
    if (!ColorTableLine(document).empty()) {
        const std::size_t lf2 = document.find('\n', end);
        end = lf2 == std::string_view::npos ? document.size() : lf2 + 1;
    }
    file.head = std::string(document.substr(0, end));
    // Only a file that ends in the final mark this log writes can be continued in place.
    file.size = document.ends_with(kFinal) ? document.size() : 0;
}

void ConversationLog::Record(Kind kind, const std::string& conversation, const std::string& sender,
                             bool colourWord, const std::string& body, QDate day, QTime time) {
    RecordInDocument(FileFor(kind, conversation, day), sender, colourWord, body);
    WriteTextLine(TextFileFor(kind, conversation, day),
                  "[" + time.toString("HH:mm:ss").toStdString() + "] " + big5::ToUtf8(sender) +
                      ": " + PlainTextLine(body) + "\n");
}

void ConversationLog::RecordInDocument(const QString& path, const std::string& sender,
                                       bool colourWord, const std::string& body) {
    OpenFile& file = Open(path);
    if (file.broken)
        return;
    const std::string header = NameLine(sender, {file.first, colourWord});
    // The message merged and appended against the file's first two lines alone.
    std::string outline = file.head + std::string(kFinal);
    std::string merged = body;
    MergeColorTable(merged, outline);
    const std::string inserted = AppendMessage(header, merged, outline);
    const bool sameHead = outline.compare(0, file.head.size(), file.head) == 0 &&
                          outline.size() == file.head.size() + inserted.size() + kFinal.size();

    bool written = false;
    if (sameHead && file.size > 0 && WriteTail(path, file.size, inserted)) {
        file.size += inserted.size();
        written = true;
    } else {
        // A new file, a new colour in the table, or a file that is not what this log wrote
        // last: the whole file, from what the disk holds now.
        std::optional<std::string> document =
            file.first ? std::optional<std::string>(kEmptyDocument) : ReadBack(path, file.size);
        if (document && document->empty())
            document.reset();  // no longer a transcript: left alone, reported
        if (document) {
            merged = body;
            MergeColorTable(merged, *document);
            AppendMessage(header, merged, *document);
            written = WriteWhole(path, *document);
            Remember(file, *document);
        }
    }
    file.first = false;
    if (!written) {
        file.broken = true;
        Report(path);
    }
}

bool ConversationLog::WriteWhole(const QString& path, const std::string& document) {
    if (!MakePrivateFolders(path))
        return false;
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.setPermissions(kOwnerOnlyFile) &&
           file.write(document.data(), qint64(document.size())) == qint64(document.size()) &&
           file.commit();
}

bool ConversationLog::WriteTail(const QString& path, std::size_t size, std::string_view inserted) {
    // Only what changed: the old final mark is overwritten by the new message and a new
    // final mark, so the file grows and is a whole message file again. A file that is not
    // what this log wrote last is left to a whole write.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() != qint64(size))
        return false;
    std::string tail(inserted);
    tail += kFinal;
    return file.seek(qint64(size - kFinal.size())) &&
           file.write(tail.data(), qint64(tail.size())) == qint64(tail.size()) && file.flush();
}

}  // namespace chat
