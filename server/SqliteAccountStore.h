#pragma once
// The accounts in one SQLite file (see AccountStore.h for what is kept).
//
// Every write first checks that the file at the path is still the one opened (its device
// and inode). A database removed or replaced while the server runs would otherwise take
// writes into a file nobody will open again, and they would be lost at the next start
// without a word; such writes fail instead, and lastError() says why.

#include "AccountStore.h"

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace chat::server {

class SqliteAccountStore final : public AccountStore {
public:
    SqliteAccountStore() = default;
    ~SqliteAccountStore() override;

    // Opens or creates the database file (":memory:" for a throw-away store). A new file
    // is readable by its owner only. The folder must exist.
    bool Open(const std::string& path) override;

    std::optional<Account> Find(std::string_view name) override;
    CreateResult Create(const Account& account) override;
    bool SetPasswordHash(std::string_view name, std::string_view hash) override;
    bool SetNickname(std::string_view name, std::string_view nickname) override;
    bool SetMail(std::string_view name, std::string_view mail) override;

    // Every account in the order of their names, for copying them elsewhere; `visit`
    // returns false to stop. False when the file could not be read to the end.
    bool ForEach(const std::function<bool(const Account&)>& visit);

private:
    bool StillOurFile();
    bool Exec(const char* sql);
    bool Prepare(sqlite3_stmt*& statement, const char* sql);
    bool Update(sqlite3_stmt* statement, std::string_view name, std::string_view value);
    void Fail(const char* what);

    std::string m_path;  // empty for ":memory:"
    dev_t m_device = 0;
    ino_t m_inode = 0;
    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_find = nullptr;
    sqlite3_stmt* m_insert = nullptr;
    sqlite3_stmt* m_setHash = nullptr;
    sqlite3_stmt* m_setNickname = nullptr;
    sqlite3_stmt* m_setMail = nullptr;
};

}  // namespace chat::server
