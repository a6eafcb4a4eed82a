#include "PostgresAccountStore.h"

#include <libpq-fe.h>

#include <iterator>

namespace chat::server {

namespace {

// The schema, one step per version; a step, once released, never changes: a later change
// is a new step. Step N brings a database from version N-1 to N.
const char* const kMigrations[] = {
    // 1: the accounts, as in the SQLite file.
    "CREATE TABLE accounts ("
    " name BYTEA PRIMARY KEY,"
    " password_hash TEXT NOT NULL,"
    " nickname BYTEA NOT NULL,"
    " mail BYTEA NOT NULL,"
    " created TIMESTAMPTZ NOT NULL DEFAULT now())",
};

// The key of the advisory lock under which nodes migrate one after the other ("chat").
constexpr char kMigrationLock[] = "1667785076";

// What libpq says, on one line: its messages end in a newline and may have several lines.
std::string OneLine(const char* message) {
    std::string line = message ? message : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    for (char& c : line)
        if (c == '\n')
            c = ' ';
    return line.empty() ? std::string("unknown error") : line;
}

// CREATE ... IF NOT EXISTS and the like send notices, which libpq would print on stderr.
void IgnoreNotice(void*, const char*) {}

}  // namespace

int PostgresAccountStore::SchemaVersion() {
    return int(std::size(kMigrations));
}

PostgresAccountStore::~PostgresAccountStore() {
    PQfinish(m_connection);
}

bool PostgresAccountStore::Open(const std::string& url) {
    m_url = url;
    return Connected() && Migrate();
}

bool PostgresAccountStore::Connected() {
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK)
        return true;
    const auto start = std::chrono::steady_clock::now();
    if (start < m_quietUntil)
        return false;  // m_error still says why the last attempt failed
    if (m_connection) {
        PQreset(m_connection);
    } else {
        // Given before the URL, so that the URL may set them otherwise.
        const std::string timeout = std::to_string(kConnectTimeoutSeconds);
        const std::string userTimeout = std::to_string(kConnectTimeoutSeconds * 1000);
        const std::string options = "-c statement_timeout=" + std::to_string(kStatementTimeoutMs);
        const char* const keys[] = {"connect_timeout",  "tcp_user_timeout", "options",
                                    "application_name", "dbname",           nullptr};
        const char* const values[] = {timeout.c_str(), userTimeout.c_str(), options.c_str(),
                                      "chat-server",   m_url.c_str(),       nullptr};
        m_connection = PQconnectdbParams(keys, values, 1);
        if (m_connection)
            PQsetNoticeProcessor(m_connection, IgnoreNotice, nullptr);
    }
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK)
        return true;
    m_error = "cannot connect to PostgreSQL: " +
              (m_connection ? OneLine(PQerrorMessage(m_connection)) : std::string("out of memory"));
    // A refusal is cheap to try again at the next call; a timeout is not.
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(500))
        m_quietUntil =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kRetryAfterSlowFailureMs);
    return false;
}

bool PostgresAccountStore::Exec(const char* sql, std::string* value) {
    Result result(PQexec(m_connection, sql), PQclear);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        m_error = "PostgreSQL: " + OneLine(result ? PQresultErrorMessage(result.get())
                                                  : PQerrorMessage(m_connection));
        return false;
    }
    if (value)
        *value = PQntuples(result.get()) > 0 ? PQgetvalue(result.get(), 0, 0) : "";
    return true;
}

bool PostgresAccountStore::Migrate() {
    std::string found;
    const bool migrated =
        Exec("BEGIN") &&
        Exec((std::string("SELECT pg_advisory_xact_lock(") + kMigrationLock + ")").c_str()) &&
        Exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)") &&
        Exec("SELECT coalesce(max(version), 0) FROM schema_version", &found) &&
        [&] {
            const int version = std::stoi(found);
            if (version > SchemaVersion()) {
                m_error = "the accounts database has schema version " + found +
                          ", newer than this program knows (" + std::to_string(SchemaVersion()) +
                          "); it was set up by a newer chat-server";
                return false;
            }
            for (int step = version; step < SchemaVersion(); ++step)
                if (!Exec(kMigrations[step]))
                    return false;
            if (version == SchemaVersion())
                return true;
            const std::string record = "DELETE FROM schema_version; INSERT INTO schema_version "
                                       "VALUES (" +
                                       std::to_string(SchemaVersion()) + ")";
            return Exec(record.c_str());
        }() &&
        Exec("COMMIT");
    if (!migrated) {
        const std::string why = m_error;
        Exec("ROLLBACK");
        m_error = "cannot set up the accounts tables: " + why;
    }
    return migrated;
}

PostgresAccountStore::Result
PostgresAccountStore::Run(const char* sql, const std::vector<std::string_view>& params) {
    std::vector<const char*> values;
    std::vector<int> lengths, formats(params.size(), 1);
    for (std::string_view p : params) {
        values.push_back(p.data() ? p.data() : "");  // a null pointer would be NULL
        lengths.push_back(int(p.size()));
    }
    m_retried = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_retried = attempt > 0;
        if (!Connected())
            return Result(nullptr, PQclear);
        Result result(PQexecParams(m_connection, sql, int(params.size()), nullptr, values.data(),
                                   lengths.data(), formats.data(), 1),
                      PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK)
            return result;
        m_error = "PostgreSQL: " + OneLine(result ? PQresultErrorMessage(result.get())
                                                  : PQerrorMessage(m_connection));
        // A connection lost since the last call (the database restarted) is made again at
        // once; any other failure is the answer.
        if (PQstatus(m_connection) == CONNECTION_OK)
            break;
    }
    return Result(nullptr, PQclear);
}

std::optional<Account> PostgresAccountStore::Find(std::string_view name) {
    m_findFailed = true;
    const Result result =
        Run("SELECT password_hash, nickname, mail FROM accounts WHERE name = $1", {name});
    if (!result)
        return std::nullopt;
    m_findFailed = false;
    if (PQntuples(result.get()) != 1)
        return std::nullopt;
    const auto column = [&](int i) {
        return std::string(PQgetvalue(result.get(), 0, i),
                           std::size_t(PQgetlength(result.get(), 0, i)));
    };
    return Account{std::string(name), column(0), column(1), column(2)};
}

AccountStore::CreateResult PostgresAccountStore::Create(const Account& account) {
    const Result result = Run("INSERT INTO accounts (name, password_hash, nickname, mail)"
                              " VALUES ($1, $2, $3, $4) ON CONFLICT (name) DO NOTHING",
                              {account.name, account.passwordHash, account.nickname, account.mail});
    if (!result)
        return CreateResult::Failed;
    if (std::string_view(PQcmdTuples(result.get())) == "1")
        return CreateResult::Created;
    if (!m_retried)
        return CreateResult::Taken;
    // An insert whose answer was lost with the connection may have been done after all;
    // tried again, it finds its own row (the salted hash is unique).
    const std::optional<Account> stored = Find(account.name);
    if (!stored && m_findFailed)
        return CreateResult::Failed;
    return stored && stored->passwordHash == account.passwordHash ? CreateResult::Created
                                                                  : CreateResult::Taken;
}

bool PostgresAccountStore::Update(const char* sql, std::string_view name, std::string_view value) {
    const Result result = Run(sql, {name, value});
    if (!result)
        return false;
    if (std::string_view(PQcmdTuples(result.get())) != "1") {
        m_error = "no such account";
        return false;
    }
    return true;
}

bool PostgresAccountStore::SetPasswordHash(std::string_view name, std::string_view hash) {
    return Update("UPDATE accounts SET password_hash = $2 WHERE name = $1", name, hash);
}

bool PostgresAccountStore::SetNickname(std::string_view name, std::string_view nickname) {
    return Update("UPDATE accounts SET nickname = $2 WHERE name = $1", name, nickname);
}

bool PostgresAccountStore::SetMail(std::string_view name, std::string_view mail) {
    return Update("UPDATE accounts SET mail = $2 WHERE name = $1", name, mail);
}

}  // namespace chat::server
