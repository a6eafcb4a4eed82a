#include "AccountStore.h"

#include "PostgresAccountStore.h"
#include "SqliteAccountStore.h"

namespace chat::server {

bool IsPostgresUrl(std::string_view text) {
    // rfind starting at position 0 can only match at the front, so this is a case-sensitive prefix
    // test.
    return text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
}

std::unique_ptr<AccountStore> MakeAccountStore(std::string_view accountsUrl) {
    if (IsPostgresUrl(accountsUrl))
        return std::make_unique<PostgresAccountStore>();
    return std::make_unique<SqliteAccountStore>();
}

}  // namespace chat::server
