#pragma once
// The application: start-up shows the main window modally; the program ends when it closes.

#include "Protocol.h"

#include <QString>

namespace chat {

struct StartOptions {
    QString server;  // preset of the server field; empty keeps the built-in preset
    quint16 port = kDefaultPort;
    QString dataFolder;  // installed folder holding MSGpic and MSGmusic
    QString logFolder;   // where conversation logs go; empty: no logs
};

class CClientApp {
public:
    // Runs the main window until it closes; returns the program's exit status.
    int InitInstance(const StartOptions& options);
};

}  // namespace chat
