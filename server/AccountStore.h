#pragma once
// The accounts, kept in one SQLite file. Only a salted slow hash of each password is
// stored (see PasswordHasher.h), never the password. Names, nicknames and e-mail addresses
// are Big5 byte strings; they are stored as BLOBs so that they compare byte for byte.
//
// Every write first checks that the file at the path is still the one opened (its device
// and inode). A database removed or replaced while the server runs would otherwise take
// writes into a file nobody will open again, and they would be lost at the next start
// without a word; such writes fail instead, and lastError() says why.

#include <optional>
#include <string>
#include <string_view>

#include <sys/types.h>

struct sqlite3;
struct sqlite3_stmt;

namespace chat::server {

struct Account {
    std::string name;
    std::string passwordHash;
    std::string nickname;
    std::string mail;
};

class AccountStore {
public:
    AccountStore() = default;
    ~AccountStore();
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens or creates the database file (":memory:" for a throw-away store). A new file
    // is readable by its owner only. The folder must exist.
    bool Open(const std::string& path);
    const std::string& lastError() const { return m_error; }

    std::optional<Account> Find(std::string_view name);

    enum class CreateResult { Created, Taken, Failed };
    CreateResult Create(const Account& account);

    bool SetPasswordHash(std::string_view name, std::string_view hash);
    bool SetNickname(std::string_view name, std::string_view nickname);
    bool SetMail(std::string_view name, std::string_view mail);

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
    std::string m_error;
};

}  // namespace chat::server
