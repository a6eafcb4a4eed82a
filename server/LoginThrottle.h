#pragma once
// Failed logins, counted per account and per client address. Each refusal after the first
// failure is answered later and later (DelayMs); after `maxFailures` failures
// of one account, or from one address, every login of that account or from that address
// is refused for `lockoutMs` after the last failure. The refusal is the usual
// "Login Error." after the usual password hash, so a locked account looks, from outside,
// exactly like a wrong password: the lock tells nobody that the name exists or that the
// password they try might be right.
//
// Attempts made while locked do not count: the lock ends `lockoutMs` after the last real
// failure, so somebody who keeps trying cannot keep an account locked for ever by trying
// from an address that is not locked itself... but one who fails from ever new addresses
// can, which is the price of counting per account at all.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

namespace chat::server {

struct LoginLimits {
    int maxFailures = 5;               // 0: no lock
    std::int64_t lockoutMs = 300'000;  // five minutes
    std::int64_t delayStepMs = 1000;   // the slowing down, per failure counted
};

class LoginThrottle {
public:
    // Entries that have run out are dropped once this many are kept.
    static constexpr std::size_t kPruneAt = 10'000;

    void SetLimits(const LoginLimits& limits) { m_limits = limits; }
    const LoginLimits& limits() const { return m_limits; }

    // Times are milliseconds of a steady clock.
    bool Locked(std::string_view account, std::string_view address, std::int64_t now) const;
    void Failed(std::string_view account, std::string_view address, std::int64_t now);
    // How long a refusal waits before it is answered: `delayStepMs` for each failure that
    // counts against the account or the address (the larger count), the first one free.
    // The connection's next request waits with it, so guessing slows down before it is
    // refused outright.
    std::int64_t DelayMs(std::string_view account, std::string_view address,
                         std::int64_t now) const;
    // A good password: the account's count starts again (the address's does not; it may
    // be trying many accounts).
    void Succeeded(std::string_view account);

private:
    struct Failures {
        int count = 0;
        std::int64_t last = 0;
    };
    using Table = std::unordered_map<std::string, Failures>;

    bool Over(const Table& table, std::string_view key, std::int64_t now) const;
    int Counted(const Table& table, std::string_view key, std::int64_t now) const;
    void Count(Table& table, std::string_view key, std::int64_t now);

    LoginLimits m_limits;
    Table m_accounts, m_addresses;
};

// The address of "address:port" (an IPv6 address holds colons itself).
std::string_view AddressOfPeer(std::string_view peer);

}  // namespace chat::server
