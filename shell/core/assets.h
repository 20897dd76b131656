// The front end's build output, compiled into the program Brotli-compressed, and how a request for a
// path of the page origin is answered from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra::shell {

// One file of the build output: its served path ("/index.html") and its Brotli-compressed bytes.
struct EmbeddedAsset {
  std::string_view path;
  const uint8_t* data;
  size_t size;
};

// A read-only view over records sorted by path (byte order, no duplicates). The embedder sorts
// them at build time, so lookup is an exact-match binary search; no hashing is needed for a table
// of a few files. The records must outlive the table.
class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  EmbeddedAssetTable(const EmbeddedAsset* records, size_t count);

  // The record whose path equals `path` exactly, or null.
  const EmbeddedAsset* find(std::string_view path) const;

  size_t size() const { return records_.size(); }
  const EmbeddedAsset* begin() const { return records_.data(); }
  const EmbeddedAsset* end() const { return records_.data() + records_.size(); }

 private:
  std::span<const EmbeddedAsset> records_;
};

// "'sha256-<Base64 of the SHA-256 of the uncompressed file>'" for every embedded script, ready to
// go into a content-security-policy should one ever be set.
class ScriptHashList {
 public:
  ScriptHashList() = default;
  ScriptHashList(const std::string_view* entries, size_t count) : entries_(entries, count) {}

  size_t size() const { return entries_.size(); }
  const std::string_view* begin() const { return entries_.data(); }
  const std::string_view* end() const { return entries_.data() + entries_.size(); }

 private:
  std::span<const std::string_view> entries_;
};

// What the page is served from: the table and its script hashes. Cheap to copy; refers to storage
// that outlives it (static data in the program, or a test's own buffers).
class AssetProvider {
 public:
  AssetProvider() = default;
  AssetProvider(EmbeddedAssetTable table, ScriptHashList scriptHashes)
      : table_(table), scriptHashes_(scriptHashes) {}

  const EmbeddedAssetTable& table() const { return table_; }
  const ScriptHashList& scriptHashes() const { return scriptHashes_; }

 private:
  EmbeddedAssetTable table_;
  ScriptHashList scriptHashes_;
};

// A requested path reduced to what the table is searched with.
struct NormalizedAssetPath {
  std::string path;  // decoded, without the leading "/" ("index.html" for the root); used in texts and for typing
  std::string key;   // "/" + its non-empty, non-"." segments joined with "/"
};

// Accepts a request URI ("lumetra://localhost/a/b?x#y") or just its path ("/a/b"). Query and
// fragment are cut, one trailing "/" is removed, percent escapes are decoded (bytes that are not
// valid UTF-8 become U+FFFD), then "/" and "\" both separate segments.
NormalizedAssetPath NormalizeAssetPath(std::string_view requestUriOrPath);

struct AssetResponse {
  int status = 200;
  std::string contentType;
  std::vector<uint8_t> body;
};

// Answers one request of the page origin: the key, key + ".html", key + "/index.html", then
// "/index.html"; 500 "asset not found: <path>" when none exists. Decompresses on every call (no
// cache). The caller adds Access-Control-Allow-Origin; no content-security-policy is sent.
AssetResponse ServeAsset(const AssetProvider& assets, std::string_view requestUri);

}  // namespace lumetra::shell

namespace lumetra::generated {
// The table built from frontend/dist; defined by the generated embedded_assets.cpp.
const lumetra::shell::AssetProvider& EmbeddedAssets();
}  // namespace lumetra::generated
