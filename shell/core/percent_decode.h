// Percent escapes in URLs, command keys and header values: "%XX" is the byte XX. A "%" not followed by two
// hex digits stays as written, as browsers leave it, and "+" is not a space (that is form encoding only).
#pragma once

#include <string>
#include <string_view>

namespace lumetra::shell {

std::string PercentDecode(std::string_view text);

}  // namespace lumetra::shell
