#pragma once
// The command line of chat-server.

#include "ChatServer.h"

#include <QString>
#include <QStringList>

#include <string>

namespace chat::server {

struct ParsedOptions {
    ServerConfig config;
    bool help = false;
    bool version = false;
    bool defaultDatabase = true;  // no --db: the database's folder may be created
    QString error;                // empty when the command line is good
};

// `arguments` without the program name.
ParsedOptions ParseServerOptions(const QStringList& arguments);

// $XDG_DATA_HOME/chat-server/accounts.db, or ~/.local/share/chat-server/accounts.db.
QString DefaultDatabasePath();

// Creates the default database's folder (private to its owner) when it is missing. A
// folder named with --db must exist: a typing error would otherwise set up a new, empty
// account database somewhere unexpected.
bool PrepareDatabaseFolder(const QString& databasePath, bool defaultDatabase, QString& error);

std::string Usage();

}  // namespace chat::server
