/*
 * Reads and writes the client's remembered values in an INI file through QSettings, opening the
 * file anew in each method rather than holding it open. With an empty file name every method does
 * nothing or returns the neutral value: empty presets, not muted, no reconnect. Presets checks
 * each value on its own, so a bad port still leaves the server and account presets standing.
 */
#include "ClientSettings.h"

#include "Big5.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace chat {

namespace {

// Each key is "group/name"; in INI format QSettings writes it as entry name under section [group].
constexpr auto kServer = "login/server";
constexpr auto kPort = "login/port";
constexpr auto kAccount = "login/account";
constexpr auto kMuted = "sound/muted";
constexpr auto kReconnect = "connection/reconnect";

}  // namespace

ClientSettings::ClientSettings(QString file) : m_file(std::move(file)) {}

QString ClientSettings::DefaultFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath("chat-client/chat-client.conf");
}

LoginPresets ClientSettings::Presets() const {
    LoginPresets presets;
    if (m_file.isEmpty())
        return presets;
    const QSettings settings(m_file, QSettings::IniFormat);
    const QString server = settings.value(kServer).toString();
    // The server field takes at most 15 characters of an IPv4 address; anything else in
    // the file was not written by us.
    if (!server.isEmpty() && server.size() <= 15)
        presets.serverAddress = server.toStdString();
    bool ok = false;
    // toUInt clears ok for a missing or non-numeric value, so absent and garbled ports are treated
    // alike; the range check then drops 0 and anything above 65535, such as 70000.
    const uint port = settings.value(kPort).toUInt(&ok);
    if (ok && port > 0 && port <= 65535)
        presets.port = std::uint16_t(port);
    // Kept in UTF-8; an account that does not go back into Big5 whole is dropped.
    std::string account;
    if (const QString text = settings.value(kAccount).toString();
        !text.isEmpty() && big5::FromQString(text, account))
        presets.account = std::move(account);
    return presets;
}

void ClientSettings::SavePresets(const std::string& serverAddress, std::uint16_t port,
                                 const std::string& account) {
    if (m_file.isEmpty())
        return;
    QSettings settings(m_file, QSettings::IniFormat);
    // The address is taken as it is; only Presets checks its length when it is read back.
    settings.setValue(kServer, QString::fromStdString(serverAddress));
    settings.setValue(kPort, uint(port));
    // The account is held in code page 950 and stored converted to a QString, which Presets
    // converts back.
    settings.setValue(kAccount, big5::ToQString(account));
    // sync writes the values out before the method returns.
    settings.sync();
}

bool ClientSettings::Muted() const {
    if (m_file.isEmpty())
        return false;
    // A missing key reads as the default false.
    return QSettings(m_file, QSettings::IniFormat).value(kMuted, false).toBool();
}

void ClientSettings::SetMuted(bool muted) {
    if (m_file.isEmpty())
        return;
    QSettings settings(m_file, QSettings::IniFormat);
    settings.setValue(kMuted, muted);
    settings.sync();
}

bool ClientSettings::Reconnect() const {
    if (m_file.isEmpty())
        return false;
    // As with Muted, an absent key gives false.
    return QSettings(m_file, QSettings::IniFormat).value(kReconnect, false).toBool();
}

}  // namespace chat
