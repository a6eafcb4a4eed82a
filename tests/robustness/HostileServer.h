#pragma once
// What the hostile-server tests of chat-cli and of the desktop client share: the login and
// list chain a server plays, message bodies, and the peak memory of a process.

#include <QFile>
#include <QString>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace chat::testing::hostile {

inline const std::string kGreeting = "<STATUS>Socket Accept. Login Please.</STATUS>";
inline const std::string kSucceed = "<STATUS>Login Succeed.</STATUS>";
inline const std::string kLogin = "<USER>walnut</USER><PASS>914</PASS>";

// One step of the login and list chain: what the server sends, what the client answers.
struct Step {
    std::string server;
    std::string answer;
};

inline const std::vector<Step>& LoginChain() {
    static const std::vector<Step> chain{
        {kGreeting, kLogin},
        {kSucceed, ""},
        {"<CHATLIST>lobby;cafe</CHATLIST>", "<ACKUSERLIST></ACKUSERLIST>"},
        {"<USERLIST>walnut;bob</USERLIST>", "<ACKCHATUSER></ACKCHATUSER>"},
        {"<CHATUSER><CHAT>lobby</CHAT><USER>bob;walnut</USER></CHATUSER>",
         "<ACKINFORMATION></ACKINFORMATION>"},
        {"<INFORMATION><A>walnut</A><N>nut</N><M>n@x</M><A>bob</A><N>Bobby</N><M>b@x</M>"
         "</INFORMATION>",
         ""},
    };
    return chain;
}

inline std::string ChainBytes() {
    std::string all;
    for (const Step& step : LoginChain())
        all += step.server;
    return all;
}

// What the client has answered once it has read `prefix` bytes of the chain: the answers
// to every message the prefix holds whole.
inline std::string AnswersTo(std::size_t prefix) {
    std::string answers;
    std::size_t end = 0;
    for (const Step& step : LoginChain()) {
        end += step.server.size();
        if (end > prefix)
            break;
        answers += step.answer;
    }
    return answers;
}

// The body an input box holding `rtfText` on one line writes.
inline std::string Body(const std::string& rtfText) {
    return "{\\rtf1\\ansi\\ansicpg950\\deff0\\deflang1033\\deflangfe1028{\\fonttbl{\\f0\\froman"
           "\\fprq2\\fcharset136 \\'b7\\'73\\'b2\\'d3\\'a9\\'fa\\'c5\\'e9;}}\r\n"
           "\\viewkind4\\uc1\\pard\\lang1028\\f0\\fs18 " +
           rtfText + "\r\n\\par }\r\n";
}

inline std::string Broadcast(const std::string& from, const std::string& text) {
    return "<BROADCAST><MAN>" + from + "</MAN><MSG>" + text + "</MSG></BROADCAST>";
}

inline std::string ToUser(const std::string& from, const std::string& body) {
    return "<FORWARD><MAN>" + from + "</MAN><MSG>" + body + "</MSG></FORWARD>";
}

inline std::string ToRoom(const std::string& room, const std::string& body,
                          const std::string& from) {
    return "<FORWARD><CHAT>" + room + "</CHAT><MSG>" + body + "</MSG><USER>" + from +
           "</USER></FORWARD>";
}

// Bytes from a fixed seed that hold no "<": they can never start an element.
inline std::string RandomStray(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(size, '\0');
    for (char& c : out) {
        do
            c = char(random() & 0xff);
        while (c == '<');
    }
    return out;
}

// Lists of 100,000 names, and as many member pairs and information triples as fit in a
// mebibyte, each as the value of one list message.
struct HugeLists {
    std::string names, pairs, triples;
};

inline HugeLists MakeHugeLists() {
    HugeLists lists;
    for (int i = 0; i < 100'000; ++i)
        lists.names += "u" + std::to_string(i) + ";";
    for (int i = 75'000; i < 100'000; ++i) {
        const std::string n = std::to_string(i);
        lists.pairs += "<C>r" + n + "</C><U>u" + n + ";walnut</U>";
        lists.triples += "<A>u" + n + "</A><N>n" + n + "</N><M>m</M>";
    }
    return lists;
}

// Peak resident memory of a running process in KiB (VmHWM), or -1.
inline long PeakKb(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

}  // namespace chat::testing::hostile
