/*
 * Builds a Channel on the context's sink for an argument Channel::ParseArgument accepts, else
 * returns null.
 */
#include "shell/core/service.h"

namespace lumetra::shell {

std::shared_ptr<Channel> ServiceContext::channelFor(const nlohmann::json& argument) const {
  auto id = Channel::ParseArgument(argument);
  if (!id) return nullptr;
  return std::make_shared<Channel>(*id, channelSink);
}

}  // namespace lumetra::shell
