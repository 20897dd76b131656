/*
 * Implements lookup in the embedded asset table and answers page requests from it.
 * NormalizeAssetPath reduces a request URI to a display path and a search key. ServeAsset then
 * tries that key and its fallbacks, Brotli-decompresses the matching record and gives it a content
 * type from the request path and the bytes. find relies on the records being sorted by path, which
 * the constructor asserts in builds without NDEBUG.
 */
#include "shell/core/assets.h"

#include <algorithm>
#include <cassert>

#include "shell/core/brotli.h"
#include "shell/core/content_type.h"
#include "shell/core/percent_decode.h"

namespace lumetra::shell {

EmbeddedAssetTable::EmbeddedAssetTable(const EmbeddedAsset* records, size_t count) : records_(records, count) {
  // Any adjacent pair whose first path is not strictly less than the next trips the assertion, so
  // unsorted records and duplicate paths are both caught.
  assert(std::adjacent_find(records_.begin(), records_.end(), [](const EmbeddedAsset& a, const EmbeddedAsset& b) {
           return a.path >= b.path;
         }) == records_.end());
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view path) const {
  auto it = std::lower_bound(records_.begin(), records_.end(), path,
                             [](const EmbeddedAsset& record, std::string_view p) { return record.path < p; });
  // lower_bound yields the first record not less than `path`; the equality test rejects a greater
  // neighbour.
  if (it == records_.end() || it->path != path) return nullptr;
  return &*it;
}

namespace {

// The path part of a URI; a bare path is returned unchanged. Query and fragment are cut.
std::string_view UriPath(std::string_view uri) {
  // Query and fragment are cut first, so a "://" that appears only inside a query is not mistaken
  // for a scheme.
  size_t end = uri.find_first_of("?#");
  if (end != std::string_view::npos) uri = uri.substr(0, end);
  size_t scheme = uri.find("://");
  if (scheme != std::string_view::npos && uri.find('/') > scheme) {
    size_t pathStart = uri.find('/', scheme + 3);
    return pathStart == std::string_view::npos ? std::string_view() : uri.substr(pathStart);
  }
  return uri;
}

// Replaces each maximal ill-formed subsequence with U+FFFD, as text decoders do.
std::string ReplaceInvalidUtf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  while (i < in.size()) {
    uint8_t lead = static_cast<uint8_t>(in[i]);
    if (lead < 0x80) {
      out.push_back(in[i++]);
      continue;
    }
    size_t length = 0;
    uint8_t secondLow = 0x80, secondHigh = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) secondLow = 0xA0;
      if (lead == 0xED) secondHigh = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) secondLow = 0x90;
      if (lead == 0xF4) secondHigh = 0x8F;  // nothing above U+10FFFF
    }
    // A lead byte of 0x80 to 0xC1 or 0xF5 to 0xFF has length 0 and becomes one U+FFFD on its own.
    // In "\xE2\x82A", two bytes form a valid prefix before 'A' breaks it, so one U+FFFD replaces
    // both and 'A' is copied. A sequence cut short by the end of the input is handled the same
    // way.
    size_t valid = length == 0 ? 0 : 1;  // bytes of a well-formed prefix seen so far
    while (valid > 0 && valid < length && i + valid < in.size()) {
      uint8_t c = static_cast<uint8_t>(in[i + valid]);
      uint8_t low = valid == 1 ? secondLow : 0x80, high = valid == 1 ? secondHigh : 0xBF;
      if (c < low || c > high) break;
      ++valid;
    }
    if (length != 0 && valid == length) {
      out.append(in.substr(i, length));
      i += length;
    } else {
      out.append(kReplacement);
      i += std::max<size_t>(valid, 1);
    }
  }
  return out;
}

AssetResponse TextResponse(int status, std::string text) {
  return AssetResponse{status, "text/plain", std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace

NormalizedAssetPath NormalizeAssetPath(std::string_view requestUriOrPath) {
  std::string_view raw = UriPath(requestUriOrPath);
  // Only one trailing slash is removed, so "/a/" and "/a" give the same key.
  if (raw.ends_with('/')) raw.remove_suffix(1);

  NormalizedAssetPath result;
  result.path = ReplaceInvalidUtf8(PercentDecode(raw));
  if (result.path.empty()) {
    result.path = "index.html";
  } else {
    // This drops the leading '/', so "/a/b" becomes "a/b".
    result.path.erase(0, 1);
  }

  std::string_view path = result.path;
  size_t start = 0;
  // The step where i equals the size acts as a final separator, so the last segment is emitted.
  // "/a//./b\\c" gives the key "/a/b/c", with empty and "." segments skipped.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
    std::string_view segment = path.substr(start, i - start);
    if (!segment.empty() && segment != ".") {
      result.key.push_back('/');
      result.key.append(segment);
    }
    start = i + 1;
  }
  // A path such as "." has no segments left, and its key becomes "/".
  if (result.key.empty()) result.key = "/";
  return result;
}

AssetResponse ServeAsset(const AssetProvider& assets, std::string_view requestUri) {
  NormalizedAssetPath request = NormalizeAssetPath(requestUri);
  const EmbeddedAssetTable& table = assets.table();
  const EmbeddedAsset* asset = table.find(request.key);
  if (asset == nullptr) asset = table.find(request.key + ".html");
  if (asset == nullptr) asset = table.find(request.key + "/index.html");
  // Whenever the table holds "/index.html", any unmatched key ends up there, so the 500 below can
  // only happen when that record is missing.
  if (asset == nullptr) asset = table.find("/index.html");
  if (asset == nullptr) return TextResponse(500, "asset not found: " + request.path);

  AssetResponse response;
  Status s = BrotliDecompress(asset->data, asset->size, &response.body);
  if (!s.ok()) {
    // Only a broken build can store a bad stream; say which record rather than serve garbage.
    return TextResponse(500, "asset " + std::string(asset->path) + " cannot be decompressed: " + s.message());
  }
  response.status = 200;
  // The type is chosen from the request's path, not the matched record's, together with the
  // decompressed bytes. A request for "/about" served from "/about.html" is typed by "about".
  response.contentType = std::string(AssetContentType(request.path, response.body.data(), response.body.size()));
  return response;
}

}  // namespace lumetra::shell
