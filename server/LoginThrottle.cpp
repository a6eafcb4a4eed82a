/*
 * Counts failed logins in two tables, one keyed by account and one by client address. Each entry
 * holds a failure count and the time of its last failure. Locked and DelayMs only read the tables,
 * while Failed updates both and Succeeded clears only the account's entry. An entry whose last
 * failure is lockoutMs or more in the past counts as zero.
 */
#include "LoginThrottle.h"

#include <algorithm>

namespace chat::server {

bool LoginThrottle::Over(const Table& table, std::string_view key, std::int64_t now) const {
    const auto it = table.find(std::string(key));
    // Locked only while the count has reached maxFailures and the last failure is still within
    // lockoutMs.
    return it != table.end() && it->second.count >= m_limits.maxFailures &&
           now - it->second.last < m_limits.lockoutMs;
}

int LoginThrottle::Counted(const Table& table, std::string_view key, std::int64_t now) const {
    const auto it = table.find(std::string(key));
    // A stale entry reads as zero without being removed; Count removes it later.
    if (it == table.end() || now - it->second.last >= m_limits.lockoutMs)
        return 0;
    return it->second.count;
}

std::int64_t LoginThrottle::DelayMs(std::string_view account, std::string_view address,
                                    std::int64_t now) const {
    if (m_limits.maxFailures <= 0)
        return 0;
    // With step 1000 and limit 5, account 3 and address 1 give 2000 ms. A count of 7 is capped at
    // 5, giving 4000 ms.
    const int counted =
        std::min(m_limits.maxFailures,
                 std::max(Counted(m_accounts, account, now), Counted(m_addresses, address, now)));
    return counted <= 1 ? 0 : (counted - 1) * m_limits.delayStepMs;
}

bool LoginThrottle::Locked(std::string_view account, std::string_view address,
                           std::int64_t now) const {
    if (m_limits.maxFailures <= 0)
        return false;
    return Over(m_accounts, account, now) || Over(m_addresses, address, now);
}

void LoginThrottle::Count(Table& table, std::string_view key, std::int64_t now) {
    // Prunes only at kPruneAt entries and drops only expired ones, so the table can stay larger
    // while its entries are recent.
    if (table.size() >= kPruneAt) {
        for (auto it = table.begin(); it != table.end();)
            it = now - it->second.last >= m_limits.lockoutMs ? table.erase(it) : std::next(it);
    }
    Failures& f = table[std::string(key)];
    if (now - f.last >= m_limits.lockoutMs)
        f.count = 0;  // the earlier failures have run out
    ++f.count;
    f.last = now;
}

void LoginThrottle::Failed(std::string_view account, std::string_view address, std::int64_t now) {
    if (m_limits.maxFailures <= 0)
        return;
    Count(m_accounts, account, now);
    Count(m_addresses, address, now);
}

void LoginThrottle::Succeeded(std::string_view account) {
    // The address's count is left as it is.
    m_accounts.erase(std::string(account));
}

std::string_view AddressOfPeer(std::string_view peer) {
    const std::size_t colon = peer.rfind(':');
    return colon == std::string_view::npos ? peer : peer.substr(0, colon);
}

}  // namespace chat::server
