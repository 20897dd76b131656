// Ordered message channels from the shell to the page (the page passes "__CHANNEL__:<id>" as an argument).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumetra::shell {

// What the platform does with a channel message: deliver it to the page's callback `callbackId`.
// `index` counts from 0 per channel. Exactly one of json/bytes is set; end messages carry neither.
struct ChannelMessage {
  uint32_t callbackId = 0;
  uint64_t index = 0;
  bool end = false;
  bool isBytes = false;
  nlohmann::json json;
  std::vector<uint8_t> bytes;
};
using ChannelSink = std::function<void(ChannelMessage)>;

// One channel. Messages may be sent from any thread; indexes are handed out in send order.
class Channel {
 public:
  Channel(uint32_t callbackId, ChannelSink sink) : id_(callbackId), sink_(std::move(sink)) {}

  uint32_t id() const { return id_; }
  void send(const nlohmann::json& message);
  void sendBytes(std::vector<uint8_t> bytes);
  // Tells the page that no message follows; the page drops its callback once all earlier ones arrived.
  void end();

  // Parses a call argument of the form "__CHANNEL__:<id>"; nullopt when it is not one.
  static std::optional<uint32_t> ParseArgument(const nlohmann::json& argument);

 private:
  uint32_t id_;
  ChannelSink sink_;
  std::atomic<uint64_t> next_{0};
};

}  // namespace lumetra::shell
