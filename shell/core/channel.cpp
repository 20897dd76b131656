/*
 * Stamps each outgoing message with the channel's callback id and the next value of one shared
 * atomic counter, then passes it to the sink. send, sendBytes and end all draw from that counter,
 * so end's index is one past the last message's.
 */
#include "shell/core/channel.h"

#include <charconv>
#include <string_view>

namespace lumetra::shell {

void Channel::send(const nlohmann::json& message) {
  ChannelMessage m;
  m.callbackId = id_;
  m.index = next_.fetch_add(1);
  m.json = message;
  if (sink_) sink_(std::move(m));
}

void Channel::sendBytes(std::vector<uint8_t> bytes) {
  ChannelMessage m;
  m.callbackId = id_;
  m.index = next_.fetch_add(1);
  m.isBytes = true;
  m.bytes = std::move(bytes);
  if (sink_) sink_(std::move(m));
}

void Channel::end() {
  ChannelMessage m;
  m.callbackId = id_;
  m.index = next_.fetch_add(1);
  m.end = true;
  if (sink_) sink_(std::move(m));
}

std::optional<uint32_t> Channel::ParseArgument(const nlohmann::json& argument) {
  constexpr std::string_view kPrefix = "__CHANNEL__:";
  if (!argument.is_string()) return std::nullopt;
  const std::string& text = argument.get_ref<const std::string&>();
  if (text.size() <= kPrefix.size() || text.compare(0, kPrefix.size(), kPrefix) != 0) return std::nullopt;
  uint32_t id = 0;
  const char* first = text.data() + kPrefix.size();
  const char* last = text.data() + text.size();
  // Only unsigned decimal digits filling the rest of the text are accepted: "__CHANNEL__:42" gives
  // 42, while "__CHANNEL__:42x", "__CHANNEL__: 7" or a value above 4294967295 give nullopt.
  auto [ptr, ec] = std::from_chars(first, last, id);
  if (ec != std::errc() || ptr != last) return std::nullopt;
  return id;
}

}  // namespace lumetra::shell
