/*
 * Maps cost names to libsodium's Argon2id limits and hashes or checks passwords, either blocking
 * or on a QThreadPool. Each pool job calls the blocking HashPassword or VerifyPassword and wipes
 * its copy of the password. It then posts the callback to the thread this ThreadPoolHasher lives
 * in, so done never runs inside Hash or Verify. InitialisePasswordHashing has to succeed before
 * any hashing.
 */
#include "PasswordHasher.h"

#include <sodium.h>

#include <QMetaObject>

#include <array>
#include <utility>

namespace chat::server {

namespace {

struct CostLimits {
    HashCost cost;
    const char* name;
    unsigned long long ops;
    std::size_t memory;
};

// ParseHashCost matches these names exactly: "moderate" gives Moderate, while "Moderate" or an
// empty string gives nullopt.
constexpr std::array kCosts{
    CostLimits{HashCost::Interactive, "interactive", crypto_pwhash_OPSLIMIT_INTERACTIVE,
               crypto_pwhash_MEMLIMIT_INTERACTIVE},
    CostLimits{HashCost::Moderate, "moderate", crypto_pwhash_OPSLIMIT_MODERATE,
               crypto_pwhash_MEMLIMIT_MODERATE},
    CostLimits{HashCost::Min, "min", crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN},
};

const CostLimits& Limits(HashCost cost) {
    for (const auto& c : kCosts)
        if (c.cost == cost)
            return c;
    // A value outside the enum gets the interactive limits.
    return kCosts.front();
}

// Passwords do not linger in freed memory longer than needed.
void Wipe(std::string& secret) {
    sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

std::optional<HashCost> ParseHashCost(std::string_view text) {
    for (const auto& c : kCosts)
        if (text == c.name)
            return c.cost;
    return std::nullopt;
}

const char* HashCostName(HashCost cost) {
    return Limits(cost).name;
}

bool InitialisePasswordHashing() {
    return sodium_init() >= 0;
}

std::string HashPassword(std::string_view password, HashCost cost) {
    const CostLimits& limits = Limits(cost);
    char out[crypto_pwhash_STRBYTES];
    // On success crypto_pwhash_str writes a zero-terminated string into out, and the return builds
    // a std::string up to that terminator. On failure the empty string tells callers that no hash
    // was made.
    if (crypto_pwhash_str(out, password.data(), password.size(), limits.ops, limits.memory) != 0)
        return {};
    return out;
}

bool VerifyPassword(std::string_view hash, std::string_view password) {
    // crypto_pwhash_str_verify wants a terminated string that fits its buffer.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES)
        return false;
    const std::string terminated(hash);
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

ThreadPoolHasher::ThreadPoolHasher(HashCost cost, int threads, QObject* parent)
    : QObject(parent), m_cost(cost) {
    m_pool.setMaxThreadCount(threads);
}

ThreadPoolHasher::~ThreadPoolHasher() {
    // clear drops jobs that have not started yet. waitForDone then blocks until the running ones
    // finish, and their posted callbacks go with this object.
    m_pool.clear();
    m_pool.waitForDone();
}

void ThreadPoolHasher::Hash(std::string password, std::function<void(std::string)> done) {
    m_pool.start(
        [this, cost = m_cost, password = std::move(password), done = std::move(done)]() mutable {
            std::string hash = HashPassword(password, cost);
            // The password is wiped before the callback is posted, so only the hash leaves the
            // worker thread.
            Wipe(password);
            // A queued invocation with this object as context runs done on this object's thread,
            // after the job has returned.
            QMetaObject::invokeMethod(
                this, [done = std::move(done), hash = std::move(hash)]() { done(hash); },
                Qt::QueuedConnection);
        });
}

void ThreadPoolHasher::Verify(std::string hash, std::string password,
                              std::function<void(bool)> done) {
    m_pool.start([this, hash = std::move(hash), password = std::move(password),
                  done = std::move(done)]() mutable {
        const bool matches = VerifyPassword(hash, password);
        Wipe(password);
        QMetaObject::invokeMethod(
            this, [done = std::move(done), matches]() { done(matches); }, Qt::QueuedConnection);
    });
}

}  // namespace chat::server
