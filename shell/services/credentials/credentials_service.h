// The "credentials" service: stores, reads and deletes the password of one connection in the secret store.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "shell/core/service.h"
#include "shell/services/credentials/secret_backend.h"

namespace lumetra::shell {

// How long one call may wait for the store before it fails as timed out.
inline constexpr std::chrono::milliseconds kSecretStoreTimeout{10000};

// True for the connection ids the service accepts: 1 to 128 ASCII letters, digits or "-_.:+=@~".
bool IsSafeConnectionId(std::string_view id);

// Uses the platform's store, keyed by the identifier of the shell's configuration.
std::unique_ptr<Service> MakeCredentialsService();

// Uses the given store; for tests and other platforms.
std::unique_ptr<Service> MakeCredentialsService(std::unique_ptr<SecretBackend> backend,
                                                std::chrono::milliseconds timeout = kSecretStoreTimeout);

}  // namespace lumetra::shell
