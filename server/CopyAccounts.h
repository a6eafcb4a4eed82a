#pragma once
// chat-server --copy-accounts FILE --accounts postgresql://...: the accounts of an SQLite
// file copied into a PostgreSQL database, as they are (the same password hashes, so the
// same passwords log in). A name the database has already is skipped and named in the
// report, never overwritten: it may belong to somebody else by now.

#include <QString>

#include <string>
#include <vector>

namespace chat::server {

struct CopyReport {
    int copied = 0;
    std::vector<std::string> skipped;  // names that exist in the database already
    QString error;                     // empty when every account was copied or skipped
};

CopyReport CopyAccounts(const QString& sqliteFile, const QString& accountsUrl);

}  // namespace chat::server
