#pragma once
// The settings of chat-server: its command line and its configuration file.
//
// Every option that takes a value is also a key of the configuration file, named as the
// option without its dashes ("--hash-threads 4" and "hash-threads = 4"). The file is read
// first and the command line is applied over it, so the command line wins.
//
//   file    := line*
//   line    := blank* ( "#" any* | key blank* "=" blank* value blank* )? "\n"
//
// A "#" starts a comment only at the start of a line: a value (a path) may hold one.

#include "ChatServer.h"
#include "Log.h"

#include <QString>
#include <QStringList>

#include <string>
#include <utility>
#include <vector>

namespace chat::server {

inline constexpr char kDefaultConfigPath[] = "/etc/chat-server/chat-server.conf";

struct ParsedOptions {
    ServerConfig config;
    LogLevel logLevel = LogLevel::Info;
    QString controlSocket;            // empty: none
    bool controlSocketGiven = false;  // set by the file or the command line, not the default
    bool help = false;
    bool version = false;
    bool defaultDatabase = true;  // no --db: the database's folder may be created
    QString configPath = QString::fromLatin1(kDefaultConfigPath);
    bool configGiven = false;  // --config: the file must exist
    // --copy-accounts FILE: copy the accounts of this SQLite file into the PostgreSQL
    // database of --accounts, and end.
    QString copyAccountsFrom;
    // The command line's settings as given, key and value, to apply over the file's.
    std::vector<std::pair<QString, QString>> commandLine;
    QString error;  // empty when the command line is good
};

// `arguments` without the program name. Reads no file.
ParsedOptions ParseServerOptions(const QStringList& arguments);

// Applies the text of a configuration file to `options`. An unknown key or a bad value is
// an error naming `fileName` and the line; nothing after it is applied.
QString ApplyConfigText(const QByteArray& text, const QString& fileName, ParsedOptions& options);

// The command line, the configuration file it names (or the default one, when there is
// one) and the command line again over the file: what the server runs with. Any error is
// in `error`, and means exit status 2.
ParsedOptions LoadServerOptions(const QStringList& arguments);

// $STATE_DIRECTORY/accounts.db under systemd, else $XDG_DATA_HOME/chat-server/accounts.db,
// else ~/.local/share/chat-server/accounts.db.
QString DefaultDatabasePath();

// Creates the default database's folder (private to its owner) when it is missing. A
// folder named with --db must exist: a typing error would otherwise set up a new, empty
// account database somewhere unexpected.
bool PrepareDatabaseFolder(const QString& databasePath, bool defaultDatabase, QString& error);

std::string Usage();

}  // namespace chat::server
