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
// taken from /dev/null.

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
    // Runs one command line and returns what to print, each line ending in "\n".
    std::string Execute(std::string_view line);

signals:
    void shutdownRequested();

private:
    struct Command;
    static std::span<const Command> Commands();
    void OnReadable();

    std::string Kick(std::string_view user);
    std::string KillRoom(std::string_view room);
    std::string Say(std::string_view text);
    std::string Who(std::string_view);
    std::string Rooms(std::string_view);
    std::string Shutdown(std::string_view);
    std::string Help(std::string_view);

    ServerCore& m_core;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    std::string m_partial;  // an unfinished line
};

}  // namespace chat::server
