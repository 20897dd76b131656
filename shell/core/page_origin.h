// Where the page is served from. Every form of the origin is cut from the one pattern, so a new
// scheme or host is written once.
#pragma once

#include <string_view>

namespace lumetra::shell {

// Every URL of the local page, as the web view's allow-lists take it.
inline constexpr std::string_view kPagePattern = "lumetra://localhost/*";

// "lumetra://localhost": the page's Origin, also sent on the shell's HTTP requests.
inline constexpr std::string_view kPageOrigin = kPagePattern.substr(0, kPagePattern.rfind('/'));
// "lumetra"
inline constexpr std::string_view kPageScheme = kPageOrigin.substr(0, kPageOrigin.find(':'));
// "localhost"
inline constexpr std::string_view kPageHost = kPageOrigin.substr(kPageScheme.size() + 3);

}  // namespace lumetra::shell
