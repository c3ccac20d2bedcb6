// The Hungarian words of the console and chat.log, as their readers'
// scripts match them. Bytes of the server's text encoding: the accented e
// is the byte 0xE9, written as an escape, not UTF-8.
#pragma once

#include <string_view>

namespace events {

inline constexpr std::string_view kLeftWord = " lecsatlakozott ";  // "NAME left"
inline constexpr std::string_view kWinnerWord = "nyertes:";
inline constexpr std::string_view kLoserWord = "vesztes:";
inline constexpr std::string_view kDuelOverWord = "1v1 v\xE9ge ";  // "1v1 over"
inline constexpr std::string_view kWonWord = " nyert ";

}  // namespace events
