/*
 * Keeps accounts in one SQLite table and reports every failure through m_error. Open creates the
 * file private, records its device and inode, switches to WAL, makes the table and prepares five
 * statements. Find, Create and the Update helper reuse those statements: each call binds, steps
 * once, and a StatementReset puts the statement back. Only the writes run StillOurFile first.
 * ForEach prepares and finalizes its own query, so it leaves the shared statements alone.
 */
#include "SqliteAccountStore.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace chat::server {

namespace {

// A null pointer would bind NULL instead of an empty value.
void Bind(sqlite3_stmt* statement, int index, std::string_view bytes) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string_view's storage only has to live
    // through this call.
    sqlite3_bind_blob(statement, index, bytes.data() ? bytes.data() : "", int(bytes.size()),
                      SQLITE_TRANSIENT);
}

// Password hashes are ASCII and kept as text, readable with the sqlite3 shell.
void BindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.data() ? text.data() : "", int(text.size()),
                      SQLITE_TRANSIENT);
}

// Reads any column as raw bytes, the TEXT password hash included; a NULL or zero-length value
// gives an empty string.
std::string Column(sqlite3_stmt* statement, int index) {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, index));
    const int size = sqlite3_column_bytes(statement, index);
    return data ? std::string(data, std::size_t(size)) : std::string();
}

// Resets the statement however the caller leaves it.
struct StatementReset {
    sqlite3_stmt* statement;
    // Clearing the bindings as well means a later call cannot step with a value left over from an
    // earlier one.
    ~StatementReset() {
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
};

}  // namespace

SqliteAccountStore::~SqliteAccountStore() {
    // Every statement must be finalized before sqlite3_close, or the close fails with SQLITE_BUSY;
    // finalizing a null one is a no-op.
    for (sqlite3_stmt* s : {m_find, m_insert, m_setHash, m_setNickname, m_setMail})
        sqlite3_finalize(s);
    sqlite3_close(m_db);
}

void SqliteAccountStore::Fail(const char* what) {
    // m_db is null only when sqlite3_open_v2 could not allocate the handle, so there is no SQLite
    // message to ask for.
    m_error = std::string(what) + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
}

bool SqliteAccountStore::Exec(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    // sqlite3_exec allocates the message with sqlite3_malloc and may leave it null; it must be
    // freed with sqlite3_free.
    m_error = message ? message : "unknown SQLite error";
    sqlite3_free(message);
    return false;
}

bool SqliteAccountStore::Prepare(sqlite3_stmt*& statement, const char* sql) {
    if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) == SQLITE_OK)
        return true;
    Fail("cannot prepare a statement");
    return false;
}

bool SqliteAccountStore::Open(const std::string& path) {
    // An in-memory store keeps m_path empty, so StillOurFile never rejects its writes.
    if (path != ":memory:") {
        // Create the file ourselves so that it starts private; SQLite gives its journal
        // files the same permissions.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        struct stat info {};
        // O_CREAT without O_EXCL also opens an existing file and leaves its mode as it is. The
        // identity is taken here so later checks compare against the file SQLite then opens.
        if (fd < 0 || ::fstat(fd, &info) != 0) {
            if (fd >= 0)
                ::close(fd);
            m_error = "cannot open " + path;
            return false;
        }
        ::close(fd);
        m_path = path;
        m_device = info.st_dev;
        m_inode = info.st_ino;
    }
    if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        Fail(("cannot open " + path).c_str());
        return false;
    }
    // Waits up to 2000 ms for a lock held by another connection, such as the sqlite3 shell, before
    // a step fails with SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 2000);
    // WAL with synchronous=NORMAL keeps a registration from waiting for the disk while
    // the database stays consistent after a crash.
    return Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;") &&
           Exec("CREATE TABLE IF NOT EXISTS accounts ("
                " name BLOB PRIMARY KEY NOT NULL,"
                " password_hash TEXT NOT NULL,"
                " nickname BLOB NOT NULL,"
                " mail BLOB NOT NULL,"
                " created INTEGER NOT NULL DEFAULT (strftime('%s','now')))") &&
           Prepare(m_find, "SELECT password_hash, nickname, mail FROM accounts WHERE name = ?") &&
           Prepare(m_insert, "INSERT OR IGNORE INTO accounts (name, password_hash, nickname, mail)"
                             " VALUES (?, ?, ?, ?)") &&
           Prepare(m_setHash, "UPDATE accounts SET password_hash = ?2 WHERE name = ?1") &&
           Prepare(m_setNickname, "UPDATE accounts SET nickname = ?2 WHERE name = ?1") &&
           Prepare(m_setMail, "UPDATE accounts SET mail = ?2 WHERE name = ?1");
}

bool SqliteAccountStore::StillOurFile() {
    if (m_path.empty())
        return true;
    struct stat info {};
    if (::stat(m_path.c_str(), &info) != 0) {
        m_error = "the database " + m_path +
                  " was removed while the server runs; nothing is "
                  "stored until it is restarted";
        return false;
    }
    // A file renamed over the path keeps the path but has a new inode, so comparing only the path
    // would not notice it.
    if (info.st_dev != m_device || info.st_ino != m_inode) {
        m_error = "the database " + m_path +
                  " was replaced while the server runs; nothing is "
                  "stored until it is restarted";
        return false;
    }
    return true;
}

std::optional<Account> SqliteAccountStore::Find(std::string_view name) {
    // Starts as failed so that the early return reports failure too; only a step ending in a row
    // or in SQLITE_DONE clears it. This is how a caller tells "no such account" from "could not
    // read".
    m_findFailed = true;
    if (!m_find)
        return std::nullopt;
    // Declared before binding so the reset runs on every return. The return value is built before
    // destructors run, so Column copies the row before it is reset.
    StatementReset reset{m_find};
    Bind(m_find, 1, name);
    const int rc = sqlite3_step(m_find);
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            Fail("cannot read an account");
        else
            m_findFailed = false;
        return std::nullopt;
    }
    m_findFailed = false;
    return Account{std::string(name), Column(m_find, 0), Column(m_find, 1), Column(m_find, 2)};
}

AccountStore::CreateResult SqliteAccountStore::Create(const Account& account) {
    if (!m_insert || !StillOurFile())
        return CreateResult::Failed;
    StatementReset reset{m_insert};
    Bind(m_insert, 1, account.name);
    BindText(m_insert, 2, account.passwordHash);
    Bind(m_insert, 3, account.nickname);
    Bind(m_insert, 4, account.mail);
    if (sqlite3_step(m_insert) != SQLITE_DONE) {
        Fail("cannot store an account");
        return CreateResult::Failed;
    }
    // INSERT OR IGNORE skips a name that already exists without an error: one changed row means
    // Created, zero means Taken.
    return sqlite3_changes(m_db) == 1 ? CreateResult::Created : CreateResult::Taken;
}

bool SqliteAccountStore::Update(sqlite3_stmt* statement, std::string_view name,
                                std::string_view value) {
    if (!statement || !StillOurFile())
        return false;
    StatementReset reset{statement};
    Bind(statement, 1, name);
    // Only the password hash is bound as text, matching its TEXT column; the nickname and mail
    // stay blobs.
    if (statement == m_setHash)
        BindText(statement, 2, value);
    else
        Bind(statement, 2, value);
    if (sqlite3_step(statement) != SQLITE_DONE) {
        Fail("cannot update an account");
        return false;
    }
    if (sqlite3_changes(m_db) != 1) {
        m_error = "no such account";
        return false;
    }
    return true;
}

bool SqliteAccountStore::SetPasswordHash(std::string_view name, std::string_view hash) {
    return Update(m_setHash, name, hash);
}

bool SqliteAccountStore::SetNickname(std::string_view name, std::string_view nickname) {
    return Update(m_setNickname, name, nickname);
}

bool SqliteAccountStore::SetMail(std::string_view name, std::string_view mail) {
    return Update(m_setMail, name, mail);
}

// Checks only m_db, not the shared statements, and skips StillOurFile because it only reads.
bool SqliteAccountStore::ForEach(const std::function<bool(const Account&)>& visit) {
    sqlite3_stmt* all = nullptr;
    if (!m_db || !Prepare(all, "SELECT name, password_hash, nickname, mail FROM accounts"
                               " ORDER BY name"))
        return false;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(all)) == SQLITE_ROW)
        if (!visit({Column(all, 0), Column(all, 1), Column(all, 2), Column(all, 3)})) {
            // When visit stops the loop, rc is set to SQLITE_DONE, so the call returns true and
            // records no error.
            rc = SQLITE_DONE;
            break;
        }
    if (rc != SQLITE_DONE)
        Fail("cannot read the accounts");
    sqlite3_finalize(all);
    return rc == SQLITE_DONE;
}

}  // namespace chat::server
