#pragma once
// Cuts server messages out of the byte stream of the connection.
//
//   stream   = { stray element } stray
//   element  = "<" tag ">" value "</" tag ">"      (value as in Protocol.h)
//   tag      = 1*( ALPHA / DIGIT / "_" )            (every keyword of the protocol)
//   stray    = any other bytes                      (skipped)
//
// A "<" that is not followed by a tag of that shape and a ">" starts no element; it is a
// stray byte like any other.
//
// TCP gives no message boundaries: one read may hold part of a message, several messages,
// or a message of any length. The framer keeps the unfinished tail between reads and hands
// out complete top-level elements in order. Two inputs are errors, because no later byte
// can repair them: a read that holds no "<" at all while no element is in progress (the
// server is not speaking this protocol), and an unfinished element that grows beyond
// kMaxPending bytes.
//
// The client knows every keyword the server may send. An element with any other keyword
// is an error as soon as its opening tag is complete: waiting for its closing tag would
// only hold up to kMaxPending bytes of a message that is refused anyway.
//
// An element whose keyword never holds nested elements (STATUS, CHATLIST, ...) cannot
// contain "<" before its closing tag. When one does, the element was cut off; it is
// dropped and framing goes on at that "<", so one truncated message does not swallow the
// valid messages behind it.

#include "Protocol.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace chat {

class StreamFramer {
public:
    // An unfinished element may grow to this many bytes; a message of up to
    // kMaxMessageBytes, the most the server relays, therefore always passes.
    static constexpr std::size_t kMaxPending = kMaxMessageBytes;

    // Tells which keywords never hold nested elements. The client's keywords are the
    // default, and then an unknown keyword is an error; the server passes IsFlatRequest
    // (Requests.h) and frames every keyword, since it answers an unknown one itself.
    using FlatTest = bool (*)(std::string_view tag);
    explicit StreamFramer(FlatTest isFlat = nullptr);

    enum class Error { None, NoElement, Oversized, UnknownKeyword };

    // Adds the bytes of one read. Call Next() until it returns false afterwards.
    // `sameRead` adds more bytes of the read before (a read fed in slices): a slice of
    // stray bytes is then no error when the read has delivered a message already.
    void Append(std::string_view bytes, bool sameRead = false);

    // Takes the next complete element. `message` stays valid until the next Append().
    // Returns false when more bytes are needed or after an error.
    bool Next(std::string_view& message);

    Error error() const { return m_error; }
    // Truncated elements dropped so far (see above).
    std::size_t droppedCount() const { return m_dropped; }
    // Bytes of the unfinished element held for the next read.
    std::size_t pendingBytes() const;
    void Reset();

private:
    void Compact();
    bool Wait();  // an element is in progress: more bytes are needed

    FlatTest m_isFlat;
    FlatTest m_isKnown;  // null: every keyword is framed
    std::string m_buffer;
    std::size_t m_pos = 0;                   // first byte not yet looked at as stray
    std::size_t m_open = std::string::npos;  // "<" of the element in progress
    std::size_t m_gt = std::string::npos;    // its ">", once seen
    std::size_t m_scan = 0;                  // where the next search resumes
    std::string m_closing;                   // "</" tag ">" of the element in progress
    bool m_flat = false;
    Error m_error = Error::None;
    std::size_t m_dropped = 0;
    bool m_readProductive = true;
};

}  // namespace chat
