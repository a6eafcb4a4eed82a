#pragma once
// The fixed texts that the session shows, as code page 950 bytes. The comment beside each
// gives its Unicode form; tools/big5-literal writes new ones.

#include <string_view>

namespace chat::text {

// Connection
inline constexpr std::string_view kSystemError = "\xa8t\xb2\xce\xbf\xf9\xbb~";  // 系統錯誤
inline constexpr std::string_view kConnectFailed = "\xb3s\xbdu\xa5\xa2\xb1\xd1";  // 連線失敗
inline constexpr std::string_view kSendFailed = "\xb6\xc7\xb0" "e\xa5\xa2\xb1\xd1";  // 傳送失敗
inline constexpr std::string_view kReceiveFailed = "\xb1\xb5\xa6\xac\xa5\xa2\xb1\xd1";  // 接收失敗

// Ending the session
inline constexpr std::string_view kFatalError = "\xa8t\xb2\xce\xbf\xf9\xbb~ \xb5{\xa6\xa1\xc3\xf6\xb3\xac";  // 系統錯誤 程式關閉
inline constexpr std::string_view kLoginFailed = "\xb5n\xa4J\xa5\xa2\xb1\xd1";  // 登入失敗
inline constexpr std::string_view kServerClosed = "Server \xc3\xf6\xb3\xac";  // Server 關閉
inline constexpr std::string_view kKilled = "Killed by Server";

// Broadcast log headers
inline constexpr std::string_view kServerName = "Server";
inline constexpr std::string_view kServerNotice = " \xb0T\xae\xa7:";  // " 訊息:"
inline constexpr std::string_view kUserBroadcast = " \xbcs\xbc\xbd:";  // " 廣播:"

// Room and talk commands
inline constexpr std::string_view kRoomNameEmpty = "\xb2\xe1\xa4\xd1\xab\xc7\xa6W\xba\xd9\xa4\xa3\xaf\xe0\xaa\xc5\xa5\xd5";  // 聊天室名稱不能空白
inline constexpr std::string_view kRoomNameTaken = "\xb2\xe1\xa4\xd1\xab\xc7\xa6W\xba\xd9\xad\xab\xc2\xd0!";  // 聊天室名稱重覆!
inline constexpr std::string_view kNoRoomSelected = "\xa5\xbc\xbf\xef\xa8\xfa\xa5\xf4\xa6\xf3\xb2\xe1\xa4\xd1\xab\xc7";  // 未選取任何聊天室
inline constexpr std::string_view kOwnerOnly = "\xb2\xe1\xa4\xd1\xab\xc7\xa5" "D\xa4H\xa4~\xaf\xe0\xa7R\xb0\xa3\xb2\xe1\xa4\xd1\xab\xc7";  // 聊天室主人才能刪除聊天室

// Fields that would break the request they travel in
inline constexpr std::string_view kBadRoomName = "\xb2\xe1\xa4\xd1\xab\xc7\xa6W\xba\xd9\xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < > \xa9\xce ;";  // 聊天室名稱不能含有 < > 或 ;
inline constexpr std::string_view kBadAccount = "\xb1" "b\xb8\xb9\xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < > \xa9\xce ;";  // 帳號不能含有 < > 或 ;
inline constexpr std::string_view kBadPassword = "\xb1K\xbdX\xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < \xa9\xce >";  // 密碼不能含有 < 或 >
inline constexpr std::string_view kBadNickname = "\xbc\xca\xba\xd9\xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < \xa9\xce >";  // 暱稱不能含有 < 或 >
inline constexpr std::string_view kBadMail = "E-mail \xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < \xa9\xce >";  // E-mail 不能含有 < 或 >
inline constexpr std::string_view kBadBroadcast = "\xbcs\xbc\xbd\xb0T\xae\xa7\xa4\xa3\xaf\xe0\xa7t\xa6\xb3 < \xa9\xce >";  // 廣播訊息不能含有 < 或 >
inline constexpr std::string_view kNotBig5 = "\xa7t\xa6\xb3 Big5 \xb5L\xaak\xaa\xed\xa5\xdc\xaa\xba\xa6r\xa4\xb8";  // 含有 Big5 無法表示的字元

// Sounds
inline constexpr std::string_view kNewUserSound = "newuser.wav";
inline constexpr std::string_view kTypeSound = "type.wav";

}  // namespace chat::text
