/*
 * Runs the operator's commands from a line-based input descriptor and writes each answer to
 * standard output. OnReadable gathers the bytes into whole lines and passes each one to Run. Run
 * trims the line, splits it into a command name and an argument, converts the argument from UTF-8
 * to Big5, and dispatches through the Commands table. Each handler asks ServerCore to do the work
 * and returns an Answer whose text converts Big5 back to UTF-8. ControlSocket calls Run directly,
 * so its commands go through the same checks.
 */
#include "Console.h"

#include "Big5.h"
#include "ServerCore.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace chat::server {

// An empty `argument` means the command takes none. Run refuses a missing argument and an
// unexpected one alike.
struct Console::Command {
    std::string_view name;
    std::string_view argument;  // empty: takes none
    std::string_view help;
    Answer (Console::*run)(std::string_view);
};

namespace {

// Wraps a Big5 name or text in quotes after converting it to UTF-8, so the terminal can show it.
std::string Quoted(std::string_view big5) {
    return "\"" + big5::ToUtf8(big5) + "\"";
}

Console::Answer Failed(std::string text) {
    return {std::move(text), false};
}

// Count(1, "user") gives "1 user" and Count(0, "user") gives "0 users".
std::string Count(std::size_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

// Help lists the commands in this order, and Run takes the first entry whose name matches exactly.
std::span<const Console::Command> Console::Commands() {
    static constexpr Command kCommands[] = {
        {"kick", "USER", "send KILL to the user and log it out", &Console::Kick},
        {"killroom", "ROOM", "send KILLCHAT to the room's owner and remove the room",
         &Console::KillRoom},
        {"say", "TEXT", "broadcast TEXT from \"Server\" to everybody on line", &Console::Say},
        {"who", "", "list the users on line", &Console::Who},
        {"rooms", "", "list the rooms and their members, owner first", &Console::Rooms},
        {"shutdown", "", "send \"Server Logout.\" to everybody and end the server",
         &Console::Shutdown},
        {"help", "", "this list", &Console::Help},
    };
    return kCommands;
}

Console::Console(ServerCore& core, QObject* parent) : QObject(parent), m_core(core) {}

void Console::Watch(int fd) {
    // F_GETFD fails when `fd` is not an open descriptor. No notifier is made then, and the console
    // stays silent.
    if (::fcntl(fd, F_GETFD) < 0)
        return;  // no standard input at all
    // Left blocking: the descriptor may be a terminal shared with the shell, and a read
    // only follows a readiness notification.
    m_fd = fd;
    m_notifier = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &Console::OnReadable);
}

void Console::OnReadable() {
    char buffer[4096];
    const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
    // An interrupted or not-ready read is not the end of input; the notifier fires again.
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of input or a read error. Text left without a newline is still run, because a newline is
    // added to it.
    if (n <= 0) {
        m_notifier->setEnabled(false);  // end of input: the server goes on
        if (m_partial.empty())
            return;
        m_partial += '\n';
    } else {
        m_partial.append(buffer, std::size_t(n));
    }
    // Runs every complete line and keeps the unfinished tail. "who\nki" runs "who" and leaves "ki"
    // in m_partial.
    std::size_t start = 0;
    for (std::size_t nl; (nl = m_partial.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string out = Execute(std::string_view(m_partial).substr(start, nl - start));
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
    }
    m_partial.erase(0, start);
}

std::string Console::Execute(std::string_view line) {
    return Run(line).text;
}

Console::Answer Console::Run(std::string_view line) {
    // Dropping a trailing '\r' lets CRLF lines work, which matters for lines from the control
    // socket.
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    if (line.empty())
        return {};  // an empty line: nothing to do, nothing wrong
    // The name ends at the first space. The spaces after it are skipped, but the argument keeps
    // its inner spaces, so "say  hi there" sends "hi there".
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    std::string_view argument = space == std::string_view::npos ? "" : line.substr(space + 1);
    while (!argument.empty() && argument.front() == ' ')
        argument.remove_prefix(1);

    for (const Command& c : Commands()) {
        if (c.name != name)
            continue;
        if (!c.argument.empty() && argument.empty())
            return Failed("usage: " + std::string(c.name) + " " + std::string(c.argument) + "\n");
        if (c.argument.empty() && !argument.empty())
            return Failed("usage: " + std::string(c.name) + "\n");
        // Every handler receives Big5. A text that cannot be converted fails here, before
        // ServerCore is touched.
        std::string big5;
        if (!big5::FromUtf8(argument, big5))
            return Failed("\"" + std::string(argument) + "\" cannot be written in Big5\n");
        return (this->*c.run)(big5);
    }
    return Failed("unknown command \"" + std::string(name) + "\"; type help for the list\n");
}

Console::Answer Console::Kick(std::string_view user) {
    if (!m_core.Kick(user))
        return Failed(Quoted(user) + " is not on line\n");
    return {"kicked " + Quoted(user) + "\n"};
}

Console::Answer Console::KillRoom(std::string_view room) {
    if (!m_core.KillRoom(room))
        return Failed("no room " + Quoted(room) + "\n");
    return {"removed room " + Quoted(room) + "\n"};
}

Console::Answer Console::Say(std::string_view text) {
    switch (m_core.Say(text)) {
    case ServerCore::SayResult::NotPlainText:
        return Failed("not sent: the text may not hold \"<\", \">\" or control characters\n");
    case ServerCore::SayResult::NodesUnreachable:
        return Failed("not sent: the other nodes cannot be reached; try again when the cluster "
                      "is back\n");
    case ServerCore::SayResult::Sent:
        break;
    }
    // The count is whatever Who reports after sending, not a figure returned by Say.
    return {"sent to " + Count(m_core.Who().size(), "user") + "\n"};
}

Console::Answer Console::Who(std::string_view) {
    const std::vector<OnlineUser> users = m_core.Who();
    std::string out;
    for (const OnlineUser& u : users)
        out += Quoted(u.account) + " nickname " + Quoted(u.nickname) + " e-mail " + Quoted(u.mail) +
               " from " + u.peer + "\n";
    // Connections are counted apart from users, so the two numbers can differ.
    out += Count(users.size(), "user") + " on line, " +
           Count(m_core.connectionCount(), "connection") + "\n";
    return {out};
}

Console::Answer Console::Rooms(std::string_view) {
    const auto& rooms = m_core.rooms().all();
    std::string out;
    for (const auto& room : rooms) {
        out += Quoted(room->name) + ":";
        for (const std::string& member : room->members)
            out += " " + Quoted(member);
        out += "\n";
    }
    out += Count(rooms.size(), "room") + " (owner first)\n";
    return {out};
}

Console::Answer Console::Shutdown(std::string_view) {
    // Console ends nothing itself; whatever is connected to shutdownRequested does the work.
    emit shutdownRequested();
    return {"shutting down\n"};
}

Console::Answer Console::Help(std::string_view) {
    std::string out;
    for (const Command& c : Commands()) {
        std::string usage =
            std::string(c.name) + (c.argument.empty() ? "" : " ") + std::string(c.argument);
        // Pads the usage to at least 16 columns with at least two spaces. "kick USER" (9
        // characters) becomes 16, and "killroom ROOM" (13) becomes 16.
        usage.resize(std::max<std::size_t>(usage.size() + 2, 16), ' ');
        out += "  " + usage + std::string(c.help) + "\n";
    }
    return {out};
}

}  // namespace chat::server
