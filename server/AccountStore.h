#pragma once
// The accounts: what ServerCore reads and writes about them, kept by one of two stores.
//
//   SqliteAccountStore    one SQLite file, the default: a single server needs nothing else
//   PostgresAccountStore  a PostgreSQL database (--accounts postgresql://...), shared by
//                         several server nodes behind one address
//
// Both keep the same things with the same meaning. Only a salted slow hash of each
// password is stored (see PasswordHasher.h), never the password. Names, nicknames and
// e-mail addresses are Big5 byte strings, stored as bytes (BLOB, BYTEA) so that they
// compare byte for byte, never as text in some encoding.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
    virtual ~AccountStore() = default;
    AccountStore(const AccountStore&) = delete;
    AccountStore& operator=(const AccountStore&) = delete;

    // Opens the store: a file name for SQLite, a postgresql:// URL for PostgreSQL.
    virtual bool Open(const std::string& where) = 0;
    // Why the last call failed, for the log.
    const std::string& lastError() const { return m_error; }

    virtual std::optional<Account> Find(std::string_view name) = 0;
    // After Find gave nothing: whether that was because the store could not be read (the
    // database is down) rather than because there is no such account.
    bool findFailed() const { return m_findFailed; }

    enum class CreateResult { Created, Taken, Failed };
    virtual CreateResult Create(const Account& account) = 0;

    virtual bool SetPasswordHash(std::string_view name, std::string_view hash) = 0;
    virtual bool SetNickname(std::string_view name, std::string_view nickname) = 0;
    virtual bool SetMail(std::string_view name, std::string_view mail) = 0;

protected:
    std::string m_error;
    bool m_findFailed = false;
};

// A PostgreSQL store for a postgresql:// (or postgres://) URL, else an SQLite one.
std::unique_ptr<AccountStore> MakeAccountStore(std::string_view accountsUrl);
bool IsPostgresUrl(std::string_view text);

}  // namespace chat::server
