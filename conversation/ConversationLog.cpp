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
        QFile existing;
        QString why;
        const bool usable = platform::OpenRegularFile(path, existing, &why) &&
                            existing.size() <= kMaxMessageFileBytes;
        const QByteArray bytes = usable ? existing.read(kMaxMessageFileBytes + 1) : QByteArray();
        if (!usable || existing.error() != QFileDevice::NoError ||
            bytes.size() > kMaxMessageFileBytes) {
            file.broken = true;
            Report(path);
            return file;
        }
        std::string text(bytes.constData(), std::size_t(bytes.size()));
        if (FinalParagraphMark(text) != std::string::npos && text.rfind("{\\rtf1", 0) == 0) {
            // Written by an older run that left it readable to others: private from now on.
            MakePrivateFolders(path);
            QFile::setPermissions(path, kOwnerOnlyFile);
            file.document = std::move(text);
            file.first = false;
            return file;
        }
    }
    file.document = std::string(kEmptyDocument);
    return file;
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
    const bool fresh = file.first;
    const std::size_t tailFrom = FinalParagraphMark(file.document);
    const std::string tableBefore(ColorTableLine(file.document));
    std::string merged = body;
    MergeColorTable(merged, file.document);
    AppendMessage(NameLine(sender, {file.first, colourWord}), merged, file.document);
    file.first = false;

    bool written;
    if (fresh || ColorTableLine(file.document) != tableBefore || tailFrom == std::string::npos)
        written = WriteWhole(path, file.document);
    else
        written = WriteTail(path, file.document, tailFrom);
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

bool ConversationLog::WriteTail(const QString& path, const std::string& document,
                                std::size_t from) {
    // Only what changed: the old final mark is overwritten by the new message and a new
    // final mark, so the file grows and is a whole message file again. A file that is not
    // what this log wrote last is written anew.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || file.size() != qint64(from + kFinal.size())) {
        file.close();
        return WriteWhole(path, document);
    }
    const std::string_view tail = std::string_view(document).substr(from);
    return file.seek(qint64(from)) &&
           file.write(tail.data(), qint64(tail.size())) == qint64(tail.size()) && file.flush();
}

}  // namespace chat
