#pragma once
// The application: start-up shows the main window modally; the program ends when it closes.

#include "Protocol.h"
#include "TlsTrust.h"

#include <QString>

#include <optional>

namespace chat {

struct StartOptions {
    // Given on the command line; they win over the remembered and the built-in presets.
    QString server;  // preset of the server field; empty: not given
    std::optional<quint16> port;
    QString dataFolder;    // installed folder holding MSGpic and MSGmusic
    QString logFolder;     // where conversation logs go; empty: no logs
    QString settingsFile;  // what is remembered between runs; empty: nothing is
    TlsSettings tls;       // plain TCP unless enabled
    // A lost connection is got back instead of ending the program (also a key of the
    // settings file).
    bool reconnect = false;
};

class CClientApp {
public:
    // Runs the main window until it closes; returns the program's exit status.
    int InitInstance(const StartOptions& options);
};

}  // namespace chat
