#pragma once
// Automatic conversation logs. Every message shown in a room or talk window is also written,
// as it arrives, to a message file of its own: one per room or peer and day, under the
// user's data folder,
//
//   <folder>/<account>/rooms/<room>/<yyyy-MM-dd>.mg
//   <folder>/<account>/talks/<peer>/<yyyy-MM-dd>.mg
//
// so that closing a window, a room that vanishes or a peer going off line never loses a
// transcript. Each file is a complete message file after every message (the viewer opens
// it); a message normally rewrites only the file's tail.
//
// Beside each message file, <yyyy-MM-dd>.txt holds the same messages as plain UTF-8 text,
// one line each, so that grep finds what was said:
//
//   [HH:MM:SS] sender: text with [star.gif] where a picture stood
//
// What people said is private: the folders are made for the owner alone (0700), the files
// are readable by the owner alone (0600).

#include "Transcript.h"

#include <QDate>
#include <QString>
#include <QTime>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace chat {

class ConversationLog {
public:
    enum class Kind { Room, Talk };

    // `folder` is where the accounts' logs live. `onError` is told once per conversation
    // and day whose files cannot be written (the message is in Big5).
    ConversationLog(QString folder, std::string account,
                    std::function<void(const std::string&)> onError = {});

    // Records one message: `sender` heads it as the window's name line does, with the
    // colour word when `colourWord` is set; `body` is the message body as sent or received;
    // it arrived (or was sent) on `day` at `time`.
    void Record(Kind kind, const std::string& conversation, const std::string& sender,
                bool colourWord, const std::string& body, QDate day = QDate::currentDate(),
                QTime time = QTime::currentTime());

    // The file that holds a conversation's messages of a day.
    QString FileFor(Kind kind, const std::string& conversation, QDate day) const;
    // Its plain-text companion.
    QString TextFileFor(Kind kind, const std::string& conversation, QDate day) const;
    // The folder of this account's logs (it may not exist yet).
    QString AccountFolder() const;

private:
    // A file being written. Only its first two lines are kept (the header and the colour
    // table, all that merging and appending a message read); the day's messages stay on
    // the disk, not a second time in memory beside the window's transcript.
    struct OpenFile {
        std::string head;      // the header line and the colour-table line, line ends kept
        std::size_t size = 0;  // the file's length as last written; 0: write it whole next
        bool first = true;     // the next message is the file's first
        bool broken = false;   // writing failed: reported once, not retried
    };
    OpenFile& Open(const QString& path);
    // The file's text when it is still a message file, read from the disk.
    std::optional<std::string> ReadBack(const QString& path, std::size_t expected) const;
    bool WriteTail(const QString& path, std::size_t size, std::string_view inserted);
    bool WriteWhole(const QString& path, const std::string& document);
    // Remembers what a whole write left in the file.
    static void Remember(OpenFile& file, std::string_view document);
    // Makes the folder of `path` and every folder between it and the logs' folder, each
    // for the owner alone.
    bool MakePrivateFolders(const QString& path) const;
    void RecordInDocument(const QString& path, const std::string& sender, bool colourWord,
                          const std::string& body);
    void WriteTextLine(const QString& path, const std::string& line);
    void Report(const QString& path);

    QString m_folder;
    std::string m_account;
    std::function<void(const std::string&)> m_onError;
    std::map<QString, OpenFile> m_files;
    std::map<QString, bool> m_brokenTextFiles;  // plain-text files that could not be written
    std::set<QString> m_reported;               // folders whose files failed, told once
};

// A file name for a room or user name: the name itself where it is safe, otherwise the
// name with unsafe characters replaced and a short code of its bytes appended, so two
// names never share a file.
QString SafeFileName(const std::string& big5Name);

}  // namespace chat
