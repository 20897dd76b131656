// The per-user secret store that keeps connection passwords, behind one small interface per platform.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/status.h"

namespace lumetra::shell {

// Every failure a backend reports begins with this text, so the page can tell "no store" from a bad call.
inline constexpr std::string_view kSecretStoreUnavailable = "Secret store unavailable";

// One entry per connection id, under the program's identifier. A backend never reaches any other secret.
// Every call blocks until the store answers or the deadline passes, so call them off the main thread.
class SecretBackend {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  virtual ~SecretBackend() = default;

  // Creates or replaces the entry of `connectionId`.
  virtual Status store(const std::string& connectionId, const std::string& password, Deadline deadline) = 0;
  // Sets *password to the entry's password, or to nullopt when there is no entry.
  virtual Status lookup(const std::string& connectionId, std::optional<std::string>* password,
                        Deadline deadline) = 0;
  // Removes the entry of `connectionId`; no entry is not an error.
  virtual Status remove(const std::string& connectionId, Deadline deadline) = 0;
};

// The store of the platform this program was built for (the Secret Service on Linux), keyed by `identifier`.
std::unique_ptr<SecretBackend> MakePlatformSecretBackend(const std::string& identifier);

}  // namespace lumetra::shell
