// Limits on what the update service takes from its endpoints: nothing a server sends is unbounded.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumetra {

// The installer download, and any one file taken out of a downloaded archive.
inline constexpr uint64_t kUpdateMaxDownloadBytes = uint64_t{1} << 30;  // 1 GiB
inline constexpr uint64_t kUpdateMaxEntryBytes = uint64_t{1} << 30;     // 1 GiB
// The release manifest: a few kilobytes in practice.
inline constexpr size_t kUpdateMaxManifestBytes = size_t{1} << 20;  // 1 MiB
inline constexpr int kUpdateMaxManifestDepth = 64;
// Waits: connecting (TLS included), a whole check per endpoint, and a transfer that receives fewer
// than kUpdateStallBytes within any kUpdateStallSeconds (the HTTP service's rule).
inline constexpr long kUpdateConnectTimeoutMs = 15000;
inline constexpr long kUpdateCheckTimeoutMs = 30000;
inline constexpr uint64_t kUpdateStallBytes = 1024;
inline constexpr long kUpdateStallSeconds = 60;

}  // namespace lumetra
