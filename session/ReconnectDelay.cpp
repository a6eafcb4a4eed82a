/*
 * Turns an attempt number into a capped, randomly spread pause.
 */
#include "ReconnectDelay.h"

#include <QRandomGenerator>

#include <algorithm>

namespace chat {

int ReconnectDelayMs(int attempt, double spread) {
    constexpr int kFirstMs = 1000, kLongestMs = 60000;
    attempt = std::max(attempt, 1);
    // Attempt 3 gives 1000 << 2 = 4000 ms, spread by ±800 ms. Past attempt 6 the base is the cap,
    // with no shift.
    const int base = attempt > 6 ? kLongestMs : std::min(kLongestMs, kFirstMs << (attempt - 1));
    return std::min(kLongestMs, int(base * (1.0 + 0.2 * std::clamp(spread, -1.0, 1.0))));
}

int RandomReconnectDelayMs(int attempt) {
    return ReconnectDelayMs(attempt, QRandomGenerator::global()->generateDouble() * 2 - 1);
}

}  // namespace chat
