#pragma once
// What the desktop client remembers between runs, in one INI file under the user's
// configuration folder ($XDG_CONFIG_HOME/chat-client/chat-client.conf):
//
//   [login]  server, port, account of the last login the server accepted
//   [sound]  muted
//   [connection]  reconnect: get a lost connection back instead of ending (as --reconnect)
//
// A password is never written. A missing, unreadable or half-written file only means that
// the built-in presets are used; a value that makes no sense is ignored on its own.

#include <QString>

#include <cstdint>
#include <optional>
#include <string>

namespace chat {

struct LoginPresets {
    std::optional<std::string> serverAddress;  // ASCII
    std::optional<std::uint16_t> port;
    std::optional<std::string> account;  // code page 950
};

class ClientSettings {
public:
    // `file` is the settings file; empty keeps nothing (nothing is read or written).
    explicit ClientSettings(QString file = {});

    // The usual file: chat-client/chat-client.conf in the user's configuration folder.
    static QString DefaultFile();

    const QString& file() const { return m_file; }

    LoginPresets Presets() const;
    void SavePresets(const std::string& serverAddress, std::uint16_t port,
                     const std::string& account);

    bool Muted() const;
    void SetMuted(bool muted);

    // Written by the user, not by the program: false when absent.
    bool Reconnect() const;

private:
    QString m_file;
};

}  // namespace chat
