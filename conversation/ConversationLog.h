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

#include "Transcript.h"

#include <QDate>
#include <QString>

#include <functional>
#include <map>
#include <string>

namespace chat {

class ConversationLog {
public:
    enum class Kind { Room, Talk };

    // `folder` is where the accounts' logs live. `onError` is told once per file that
    // cannot be written (the message is in Big5).
    ConversationLog(QString folder, std::string account,
                    std::function<void(const std::string&)> onError = {});

    // Records one message: `sender` heads it as the window's name line does, with the
    // colour word when `colourWord` is set; `body` is the message body as sent or received.
    void Record(Kind kind, const std::string& conversation, const std::string& sender,
                bool colourWord, const std::string& body, QDate day = QDate::currentDate());

    // The file that holds a conversation's messages of a day.
    QString FileFor(Kind kind, const std::string& conversation, QDate day) const;

private:
    struct OpenFile {
        std::string document;
        bool first = true;    // the next message is the file's first
        bool broken = false;  // writing failed: reported once, not retried
    };
    OpenFile& Open(const QString& path);
    bool WriteTail(const QString& path, const std::string& document, std::size_t from);
    bool WriteWhole(const QString& path, const std::string& document);

    QString m_folder;
    std::string m_account;
    std::function<void(const std::string&)> m_onError;
    std::map<QString, OpenFile> m_files;
};

// A file name for a room or user name: the name itself where it is safe, otherwise the
// name with unsafe characters replaced and a short code of its bytes appended, so two
// names never share a file.
QString SafeFileName(const std::string& big5Name);

}  // namespace chat
