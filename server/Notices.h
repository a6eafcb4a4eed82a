#pragma once
// What the server tells one user about a request of theirs that it could not carry out, as
// code page 950 bytes. Each goes to that user alone as a broadcast from "Server"
// (<BROADCAST><MAN>Server</MAN><MSG>text</MSG></BROADCAST>), which every client already
// shows: the desktop client in its broadcast log as a message of the server, chat-cli as a
// "broadcast" event from "Server". The comment beside each gives its Unicode form;
// tools/big5-literal writes new ones.

#include <string_view>

namespace chat::server::notice {

// A room message, private message or broadcast larger than clients take once relayed.
inline constexpr std::string_view kMessageTooLong = "\xb0T\xae\xa7\xa4\xd3\xaa\xf8\xa1" "A\xa8S\xa6\xb3\xb0" "e\xa5X";  // 訊息太長，沒有送出

// A change of account data that could not be stored (the disk is full, the database file
// is gone). It takes the place of the acknowledgement, so the client does not go on with
// the rest of the change, and it names everything that stays as it was.
inline constexpr std::string_view kDataNotStored = "\xb8\xea\xae\xc6\xa8S\xa6\xb3\xc5\xdc\xa7\xf3\xa1G\xa6\xf8\xaa" "A\xbe\xb9\xb5L\xaak\xc0x\xa6s";  // 資料沒有變更：伺服器無法儲存
inline constexpr std::string_view kNicknameAndMailNotStored = "\xbc\xca\xba\xd9\xa9M E-mail \xa8S\xa6\xb3\xc5\xdc\xa7\xf3\xa1G\xa6\xf8\xaa" "A\xbe\xb9\xb5L\xaak\xc0x\xa6s";  // 暱稱和 E-mail 沒有變更：伺服器無法儲存
inline constexpr std::string_view kMailNotStored = "E-mail \xa8S\xa6\xb3\xc5\xdc\xa7\xf3\xa1G\xa6\xf8\xaa" "A\xbe\xb9\xb5L\xaak\xc0x\xa6s";  // E-mail 沒有變更：伺服器無法儲存

}  // namespace chat::server::notice
