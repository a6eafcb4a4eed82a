#pragma once
// The operator's console: one command per line on standard input, answers on standard
// output. The terminal speaks UTF-8; names and texts are converted to and from Big5.
//
//   kick USER       sends "KILL" to the user and logs it out
//   killroom ROOM   sends "KILLCHAT" to the room's owner and removes the room
//   say TEXT        a broadcast from "Server" to everybody on line
//   who             the users on line
//   rooms           the rooms and their members, owner first
//   shutdown        "Server Logout." to everybody, then the server ends
//   help            this list
//
// The end of standard input only stops the console: the server may run with its input
// taken from /dev/null. The control socket (ControlSocket) runs the same commands.

#include <QObject>

#include <span>
#include <string>
#include <string_view>

class QSocketNotifier;

namespace chat::server {

class ServerCore;

class Console : public QObject {
    Q_OBJECT
public:
    explicit Console(ServerCore& core, QObject* parent = nullptr);

    // Starts reading command lines from `fd` as they arrive.
    void Watch(int fd);
    struct Answer {
        std::string text;  // what to print, each line ending in "\n"
        bool ok = true;    // false: the command was wrong or could not be carried out
    };
    // Runs one command line.
    Answer Run(std::string_view line);
    // Runs one command line and returns what to print.
    std::string Execute(std::string_view line);

signals:
    void shutdownRequested();

private:
    struct Command;
    static std::span<const Command> Commands();
    void OnReadable();

    Answer Kick(std::string_view user);
    Answer KillRoom(std::string_view room);
    Answer Say(std::string_view text);
    Answer Who(std::string_view);
    Answer Rooms(std::string_view);
    Answer Shutdown(std::string_view);
    Answer Help(std::string_view);

    ServerCore& m_core;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_partial;  // an unfinished line
};

}  // namespace chat::server
