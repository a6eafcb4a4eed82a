#pragma once
// The accounts in a PostgreSQL database (see AccountStore.h for what is kept), shared by
// every server node that names it with --accounts.
//
// The program keeps the schema itself: a table schema_version holds the number of the last
// migration applied, and Open applies the ones after it (on an empty database, all of
// them). Nodes that start at the same moment take turns: the migrations run in one
// transaction under an advisory lock, so the second node finds the work done.
//
// Every call waits for its answer. While it waits, the server's event loop waits too and
// serves nobody, so each call is bounded: a connection attempt gives up after
// connect_timeout (kConnectTimeoutSeconds), a connection whose peer vanished is given up
// after tcp_user_timeout, a statement after statement_timeout. A database that refuses
// connections (stopped, restarting) costs a fraction of a millisecond per call. One that
// does not answer at all (a host gone from the network) costs up to the connect timeout
// per attempt, so after such a slow failure the next kRetryAfterSlowFailureMs fail at once
// without trying, which keeps the server serving the users already logged in.
//
// A lost connection is made again on the next call (PQreset); a call that found its
// connection lost is tried once more on a new one. The database coming back needs no
// restart of the server.

#include "AccountStore.h"

#include <chrono>
#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

namespace chat::server {

class PostgresAccountStore final : public AccountStore {
public:
    static constexpr int kConnectTimeoutSeconds = 5;
    static constexpr int kStatementTimeoutMs = 5000;
    static constexpr int kRetryAfterSlowFailureMs = 2000;
    // The schema version this program writes; a database at a later one was set up by a
    // newer program, and is not touched.
    static int SchemaVersion();

    PostgresAccountStore() = default;
    ~PostgresAccountStore() override;

    // Connects to the database of the postgresql:// URL and brings its schema up to date.
    // False, with lastError(), when the database cannot be reached or migrated.
    bool Open(const std::string& url) override;

    std::optional<Account> Find(std::string_view name) override;
    CreateResult Create(const Account& account) override;
    bool SetPasswordHash(std::string_view name, std::string_view hash) override;
    bool SetNickname(std::string_view name, std::string_view nickname) override;
    bool SetMail(std::string_view name, std::string_view mail) override;

private:
    using Result = std::unique_ptr<pg_result, void (*)(pg_result*)>;
    bool Connected();
    bool Migrate();
    // Runs SQL without parameters (text results); the first value of the first row into
    // `value` when asked for.
    bool Exec(const char* sql, std::string* value = nullptr);
    // Runs `sql` with `params` as binary values and binary results; tried once more on a
    // new connection when the connection was found lost. Null, with m_error, on failure.
    Result Run(const char* sql, const std::vector<std::string_view>& params);
    bool Update(const char* sql, std::string_view name, std::string_view value);

    std::string m_url;
    pg_conn* m_connection = nullptr;
    bool m_retried = false;  // the last Run was tried again on a new connection
    std::chrono::steady_clock::time_point m_quietUntil{};
};

}  // namespace chat::server
