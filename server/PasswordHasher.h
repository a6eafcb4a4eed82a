#pragma once
// Password hashing with libsodium's crypto_pwhash (Argon2id). A hash string carries its
// own salt and cost, so hashes made at one cost still verify after the cost is changed.
//
// Hashing is slow on purpose (tens of milliseconds and 64 MiB at the interactive cost),
// so the server never hashes on its event loop: ThreadPoolHasher runs the work on a small
// fixed pool of threads and hands each result back on the thread that asked.

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace chat::server {

enum class HashCost { Interactive, Moderate, Min };

std::optional<HashCost> ParseHashCost(std::string_view text);
const char* HashCostName(HashCost cost);

// Initialises libsodium; false when the library cannot be used.
bool InitialisePasswordHashing();

// Blocking forms. HashPassword returns an empty string when hashing fails (out of memory).
std::string HashPassword(std::string_view password, HashCost cost);
bool VerifyPassword(std::string_view hash, std::string_view password);

class PasswordHasher {
public:
    virtual ~PasswordHasher() = default;
    // `done` runs later on the caller's thread, never inside the call.
    virtual void Hash(std::string password, std::function<void(std::string hash)> done) = 0;
    virtual void Verify(std::string hash, std::string password,
                        std::function<void(bool matches)> done) = 0;
};

class ThreadPoolHasher : public QObject, public PasswordHasher {
    Q_OBJECT
public:
    ThreadPoolHasher(HashCost cost, int threads, QObject* parent = nullptr);
    // Waits for the running jobs; their results are dropped.
    ~ThreadPoolHasher() override;

    void Hash(std::string password, std::function<void(std::string hash)> done) override;
    void Verify(std::string hash, std::string password,
                std::function<void(bool matches)> done) override;

private:
    HashCost m_cost;
    QThreadPool m_pool;
};

}  // namespace chat::server
