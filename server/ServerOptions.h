#pragma once
// The command line of chat-server.

#include "ChatServer.h"

#include <QString>
#include <QStringList>

namespace chat::server {

struct ParsedOptions {
    ServerConfig config;
    bool help = false;
    QString error;  // empty when the command line is good
};

// `arguments` without the program name.
ParsedOptions ParseServerOptions(const QStringList& arguments);

// $XDG_DATA_HOME/chat-server/accounts.db, or ~/.local/share/chat-server/accounts.db.
QString DefaultDatabasePath();

// Creates the database's folder (private to its owner) when it is missing.
bool PrepareDatabaseFolder(const QString& databasePath, QString& error);

const char* Usage();

}  // namespace chat::server
