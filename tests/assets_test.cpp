/*
 * Checks the embedded-asset path end to end. NormalizeAssetPath turns a request into a decoded
 * path and a lookup key, ServeAsset finds a record by that key and Brotli-decompresses it, and the
 * content type comes from sniffing the bytes, with the requested path's extension used when
 * sniffing finds nothing. When the requested record is missing, the table's /index.html is served
 * instead; with no such page the answer is a plain-text 500. TestAssets builds small tables from
 * literal files, and the GeneratedAssetsTest cases inspect the real embedded table and its list of
 * script hashes.
 */
#include "shell/core/assets.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "shell/core/brotli.h"
#include "shell/core/content_type.h"

namespace lumetra::shell {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// An asset table over literal files, compressed the way the embedder does it.
class TestAssets {
 public:
  explicit TestAssets(const std::map<std::string, std::string>& files) {  // std::map: sorted by path
    for (const auto& [path, content] : files) {
      paths_.push_back(path);
      blobs_.push_back(BrotliCompress(reinterpret_cast<const uint8_t*>(content.data()), content.size()));
    }
    // records_ takes its data pointers from blobs_ and its paths from paths_, so it is filled only
    // after both vectors have stopped growing; a later push_back could reallocate them and leave
    // the records pointing at released storage.
    for (size_t i = 0; i < paths_.size(); ++i) records_.push_back({paths_[i], blobs_[i].data(), blobs_[i].size()});
    provider_ = AssetProvider(EmbeddedAssetTable(records_.data(), records_.size()), ScriptHashList());
  }
  const AssetProvider& provider() const { return provider_; }

 private:
  std::vector<std::string> paths_;
  std::vector<std::vector<uint8_t>> blobs_;
  // provider_ is built over records_.data(), so the three vectors above back it for the object's
  // whole life.
  std::vector<EmbeddedAsset> records_;
  AssetProvider provider_;
};

const std::string kPage = "<!doctype html>\n<html lang=\"en\"><head><title>Lumetra</title></head>"
                          "<body><div id=\"root\"></div></body></html>\n";
const std::string kScript = "import{a as b}from\"./dist-js-1.js\";console.log(b);\n";
const std::string kStyle = "body{margin:0}\n";
// The literal contains NUL bytes, so its length of 16 is given explicitly; 40 zero bytes follow so
// that the body is longer than the signature alone.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(40, '\0');
const std::string kSvg = "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\"/>";
const std::string kAbout = "<html><body>about</body></html>";
const std::string kDocs = "<HTML><body>docs</body></HTML>";
const std::string kNotes = "plain notes\n";

// A function-local static, so the site table is compressed once, on first use, and shared by every
// test that calls this.
TestAssets& SiteAssets() {
  static TestAssets assets({
      {"/index.html", kPage},
      {"/assets/index-AbCd1234.js", kScript},
      {"/assets/index-AbCd1234.css", kStyle},
      {"/favicon.png", kPng},
      {"/icon.svg", kSvg},
      {"/about.html", kAbout},
      {"/docs/index.html", kDocs},
      {"/notes.txt", kNotes},
  });
  return assets;
}

// body points at one of the constants above, and the served bytes are compared with its text.
struct ServeCase {
  const char* request;
  const std::string* body;  // the file expected to be served
  const char* contentType;
};

TEST(ServeAssetTest, ResolvesPathsAndTypes) {
  // Every request must give 200. The cases cover the bare scheme-and-host form, query and fragment
  // cut in either order, percent-decoding before splitting, and both slash kinds. /missing.js is
  // answered with the page and typed text/html from its markup, even though .js would map to
  // text/javascript.
  const ServeCase cases[] = {
      {"/", &kPage, "text/html"},
      {"lumetra://localhost/", &kPage, "text/html"},
      {"lumetra://localhost", &kPage, "text/html"},
      {"lumetra://localhost/assets/index-AbCd1234.js?v=1", &kScript, "text/javascript"},
      {"/index", &kPage, "text/html"},                                 // key + ".html"
      {"/about", &kAbout, "text/html"},                                // key + ".html"
      {"/docs/", &kDocs, "text/html"},                                 // key + "/index.html"
      {"/assets/", &kPage, "text/html"},                               // falls back to the page
      {"/missing.js", &kPage, "text/html"},                            // typed by its bytes, not ".js"
      {"/ASSETS/index-AbCd1234.js", &kPage, "text/html"},              // lookup is exact
      {"/assets/index-AbCd1234.js", &kScript, "text/javascript"},
      {"/assets//index-AbCd1234.js", &kScript, "text/javascript"},     // empty segment
      {"//assets/index-AbCd1234.js", &kScript, "text/javascript"},
      {"/assets/index%2DAbCd1234.js", &kScript, "text/javascript"},    // escaped hyphen
      {"/assets%2Findex-AbCd1234.js", &kScript, "text/javascript"},    // decoded "/" separates too
      {"/assets/index-AbCd1234.js?v=2#top", &kScript, "text/javascript"},
      {"/assets/index-AbCd1234.js#top?v=2", &kScript, "text/javascript"},
      {"/assets/index-AbCd1234.js/", &kScript, "text/javascript"},     // one trailing "/" removed
      {"/assets\\index-AbCd1234.js", &kScript, "text/javascript"},     // backslash separates
      {"/./assets/./index-AbCd1234.js", &kScript, "text/javascript"},  // "." segments dropped
      {"/assets/%2E/index-AbCd1234.js", &kScript, "text/javascript"},
      {"/assets/index-AbCd1234.css", &kStyle, "text/css"},
      {"/favicon.png", &kPng, "image/png"},                            // by signature
      {"/icon.svg", &kSvg, "image/svg+xml"},                           // not sniffed as XML
      {"/notes.txt", &kNotes, "text/plain"},                           // plain text: by extension
  };
  for (const ServeCase& c : cases) {
    // Labels any failure with its request, so the failing row of the table can be found.
    SCOPED_TRACE(c.request);
    AssetResponse response = ServeAsset(SiteAssets().provider(), c.request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, c.contentType);
    EXPECT_EQ(Text(response.body), *c.body);
  }
}

TEST(ServeAssetTest, WithoutThePageUnknownPathsAre500) {
  TestAssets assets({{"/assets/index-AbCd1234.js", kScript}});
  // With no /index.html to fall back on, the 500 body names the normalized path: /a//b%20c.js?q
  // reports a//b c.js, with the escape decoded, the query gone and the empty segment still there.
  const std::pair<const char*, const char*> cases[] = {
      {"/", "asset not found: index.html"},
      {"/assets/", "asset not found: assets"},
      {"/a//b%20c.js?q", "asset not found: a//b c.js"},
  };
  for (const auto& [request, body] : cases) {
    SCOPED_TRACE(request);
    AssetResponse response = ServeAsset(assets.provider(), request);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.contentType, "text/plain");
    EXPECT_EQ(Text(response.body), body);
  }
  // A path that does exist is still served from the same table.
  EXPECT_EQ(ServeAsset(assets.provider(), "/assets/index-AbCd1234.js").status, 200);
}

TEST(ServeAssetTest, TypeFollowsTheRequestedPathNotTheRecordFound) {
  // Neither file's bytes are recognised by sniffing, so the type comes from the requested path's
  // extension, not the served record's. /missing.css gets text/css although index.html was
  // returned, /notes has no extension and gets text/html, and /notes.txt/ loses its trailing slash
  // before .txt is read.
  TestAssets assets({{"/index.html", "no markup here"}, {"/notes.html", "nor here"}});
  const std::pair<const char*, const char*> cases[] = {
      {"/missing.css", "text/css"},  // served "/index.html"
      {"/notes", "text/html"},       // served "/notes.html"; no "." in the path
      {"/notes.txt/", "text/plain"}, // served "/index.html"
  };
  for (const auto& [request, type] : cases) {
    SCOPED_TRACE(request);
    AssetResponse response = ServeAsset(assets.provider(), request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.contentType, type);
  }
}

TEST(ServeAssetTest, CorruptRecordIsAnErrorNotGarbage) {
  // These bytes are not a valid Brotli stream, so decompression fails and the response is a 500,
  // not the raw record.
  static const uint8_t kGarbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  const EmbeddedAsset records[] = {{"/index.html", kGarbage, sizeof kGarbage}};
  AssetProvider provider(EmbeddedAssetTable(records, 1), ScriptHashList());
  AssetResponse response = ServeAsset(provider, "/");
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.contentType, "text/plain");
}

TEST(NormalizeAssetPathTest, DecodesAndSplits) {
  // path is the decoded request with query and fragment cut, the leading slash and one trailing
  // slash removed, and index.html when nothing is left. key comes from the same text split on both
  // slash kinds, with empty and "." segments dropped, which is why /a//b/ keeps a//b as its path
  // but has /a/b as its key.
  const struct {
    const char* request;
    const char* path;
    const char* key;
  } cases[] = {
      {"", "index.html", "/index.html"},
      {"/", "index.html", "/index.html"},
      {"/a//b/", "a//b", "/a/b"},
      {"/a\\.\\b", "a\\.\\b", "/a/b"},
      {"/.", ".", "/"},
      {"/../x", "../x", "/../x"},  // nothing climbs: ".." is only a name that no record has
      {"/%E2%82%AC.txt", "\xE2\x82\xAC.txt", "/\xE2\x82\xAC.txt"},
      {"/%zz%4", "%zz%4", "/%zz%4"},                       // not an escape: kept
      {"/%FF", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},           // invalid byte
      {"/%E2%82", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},        // truncated sequence: one replacement
      {"/%C0%AF", "\xEF\xBF\xBD\xEF\xBF\xBD", "/\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"/%ED%A0%80x", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx", "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDx"},  // surrogate
      {"/%F0%9F%98%80", "\xF0\x9F\x98\x80", "/\xF0\x9F\x98\x80"},
      {"/a?b/c#d", "a", "/a"},
      {"lumetra://localhost/a/b?x", "a/b", "/a/b"},
  };
  // Percent signs not followed by two hex digits stay literal, and decoded bytes that do not form
  // valid UTF-8 are replaced with the replacement sequence, one or more times as the truncated,
  // overlong and surrogate rows show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    NormalizedAssetPath normalized = NormalizeAssetPath(c.request);
    EXPECT_EQ(normalized.path, c.path);
    EXPECT_EQ(normalized.key, c.key);
  }
}

TEST(ContentTypeTest, SignaturesWinOverExtensionsExceptForSvg) {
  // SniffContentType returns an empty string for anything it does not recognise, and only then
  // does the extension decide. HTML is found after a byte-order mark and whitespace, but only for
  // the tags it knows: <b> is found, while <br/>, <htmlx> and a <html that is cut off are not.
  const std::pair<std::string, const char*> cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {"\xff\xd8\xff\xe0", "image/jpeg"},
      {"GIF89a..", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\x10\0\0\0WAVEfmt ", 16), "audio/wav"},
      {std::string("BM\x36\0\0\0\0\0\0\0\x36\0\0\0", 14) + std::string(12, '\0'), "image/bmp"},
      {std::string("\0\0\1\0\1\0", 6), "image/vnd.microsoft.icon"},
      {std::string("\0\0\0\x18" "ftypisom", 12), "video/mp4"},
      {std::string("\0\0\0\x1c" "ftypavif", 12), "image/avif"},
      {"\x1a\x45\xdf\xa3\x01", "video/webm"},
      {"ID3\x04", "audio/mpeg"},
      {"OggS\0", "audio/ogg"},
      {"fLaC", "audio/flac"},
      {"PK\x03\x04", "application/zip"},
      {"\x1f\x8b\x08", "application/gzip"},
      {"%PDF-1.7", "application/pdf"},
      {"wOF2", "font/woff2"},
      {"wOFF", "font/woff"},
      {std::string("\0\1\0\0\0\x10", 6), "font/ttf"},
      {"OTTO", "font/otf"},
      {"\x7f" "ELF\x02", "application/x-executable"},
      {"\xef\xbb\xbf  \r\n\t<!DOCTYPE HTML>", "text/html"},
      {"<html lang=en>", "text/html"},
      {"<b>bold</b>", "text/html"},
      {"<?xml version=\"1.0\"?>", "application/xml"},
      {"#!/bin/sh\n", "text/x-shellscript"},
      // Not recognised: the extension decides.
      {"plain text", ""},
      {"BMW cars", ""},
      {"MZ is a name", ""},
      {"<htmlx>", ""},
      {"<br/>", ""},
      {"<html", ""},  // cut off before the tag ends
      {"export const a = 1;", ""},
      {"", ""},
  };
  for (const auto& [bytes, type] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(SniffContentType(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), type);
  }

  // MZ alone is not enough: the little-endian field at offset 0x3c must point at a PE signature,
  // placed here right after the 64-byte header, at offset 0x40.
  const std::string pe = [] {
    std::string s(0x40, '\0');
    s[0] = 'M', s[1] = 'Z', s[0x3c] = 0x40;
    return s + std::string("PE\0\0", 4);
  }();
  EXPECT_EQ(SniffContentType(reinterpret_cast<const uint8_t*>(pe.data()), pe.size()),
            "application/vnd.microsoft.portable-executable");

  // AssetContentType lets the sniffed type win, as PNG bytes in data.txt show, except that an .svg
  // path keeps image/svg+xml when the bytes sniff as XML.
  const auto type = [](std::string_view path, std::string_view bytes) {
    return AssetContentType(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  };
  EXPECT_EQ(type("logo.svg", "<?xml version=\"1.0\"?><svg/>"), "image/svg+xml");
  EXPECT_EQ(type("logo.xml", "<?xml version=\"1.0\"?><svg/>"), "application/xml");
  EXPECT_EQ(type("data.txt", "\x89PNG\r\n\x1a\n"), "image/png");
}

TEST(ContentTypeTest, ExtensionTableComparesAsWritten) {
  // Only the text after the last dot of the final segment counts, compared case-sensitively. No
  // extension, a trailing dot, an upper-case or unknown extension, or a dot only in a directory
  // name all give text/html. png is not in the table, so a .png name alone also gives text/html.
  const std::pair<const char*, const char*> cases[] = {
      {"a.bin", "application/octet-stream"}, {"a.css", "text/css"}, {"a.less", "text/css"},
      {"a.sass", "text/css"}, {"a.styl", "text/css"}, {"a.csv", "text/csv"}, {"a.html", "text/html"},
      {"a.ico", "image/vnd.microsoft.icon"}, {"a.js", "text/javascript"}, {"a.mjs", "text/javascript"},
      {"a.json", "application/json"}, {"a.jsonld", "application/ld+json"}, {"a.mp4", "video/mp4"},
      {"a.rtf", "application/rtf"}, {"a.svg", "image/svg+xml"}, {"a.txt", "text/plain"},
      {"a.JS", "text/html"}, {"a.png", "text/html"}, {"noext", "text/html"}, {"a.b.css", "text/css"},
      {"dir.d/file", "text/html"}, {"a.", "text/html"},
  };
  for (const auto& [path, type] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ContentTypeForExtension(path), type);
  }
}

TEST(BrotliTest, RoundTripsAndRejectsBrokenStreams) {
  std::string big(3 << 20, 'a');  // compresses far beyond the first output guess
  // Every 977th byte is changed so the input is not one single run; the empty string must still
  // compress to a non-empty stream and round-trip.
  for (size_t i = 0; i < big.size(); i += 977) big[i] = char('a' + i % 26);
  for (const std::string& input : {std::string(), kPage, big}) {
    std::vector<uint8_t> packed = BrotliCompress(reinterpret_cast<const uint8_t*>(input.data()), input.size());
    ASSERT_FALSE(packed.empty());
    std::vector<uint8_t> unpacked = {1, 2, 3};  // replaced, not appended to
    ASSERT_TRUE(BrotliDecompress(packed.data(), packed.size(), &unpacked).ok());
    EXPECT_EQ(Text(unpacked), input);
  }

  std::vector<uint8_t> packed = BrotliCompress(reinterpret_cast<const uint8_t*>(kPage.data()), kPage.size());
  std::vector<uint8_t> out;
  // A stream is accepted only when it ends exactly where the data ends: one byte short and one
  // byte extra both fail, as does text that was never compressed.
  EXPECT_FALSE(BrotliDecompress(packed.data(), packed.size() - 1, &out).ok());  // truncated
  packed.push_back(0);
  EXPECT_FALSE(BrotliDecompress(packed.data(), packed.size(), &out).ok());  // trailing byte
  const std::vector<uint8_t> garbage = Bytes("this is not brotli at all");
  EXPECT_FALSE(BrotliDecompress(garbage.data(), garbage.size(), &out).ok());
}

// Formats a script hash source. A 32-byte SHA-256 digest is 44 characters of padded Base64 (11
// groups of 4), so with the 8-character "'sha256-" prefix and the closing quote each entry is 53
// characters long, the size the test below checks.
std::string Sha256Entry(const std::vector<uint8_t>& content) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, content.data(), content.size());
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// Walks the real embedded table: every path is absolute, find() returns that very record so no
// earlier entry shadows it, and every record decompresses. The hash list must equal the SHA-256
// sources of the .js records; both lists are sorted first, so order does not matter, but
// duplicates and omissions do.
TEST(GeneratedAssetsTest, EveryRecordDecompressesAndScriptsAreHashed) {
  const AssetProvider& assets = generated::EmbeddedAssets();
  ASSERT_NE(assets.table().find("/index.html"), nullptr);

  std::vector<std::string> expectedHashes;
  for (const EmbeddedAsset& record : assets.table()) {
    SCOPED_TRACE(std::string(record.path));
    EXPECT_TRUE(record.path.starts_with("/"));
    EXPECT_EQ(assets.table().find(record.path), &record);
    std::vector<uint8_t> content;
    ASSERT_TRUE(BrotliDecompress(record.data, record.size, &content).ok());
    if (record.path.ends_with(".js")) expectedHashes.push_back(Sha256Entry(content));
  }

  std::vector<std::string> hashes;
  for (std::string_view entry : assets.scriptHashes()) {
    EXPECT_TRUE(entry.starts_with("'sha256-") && entry.ends_with("'") && entry.size() == 8 + 44 + 1) << entry;
    hashes.emplace_back(entry);
  }
  std::sort(hashes.begin(), hashes.end());
  std::sort(expectedHashes.begin(), expectedHashes.end());
  EXPECT_EQ(hashes, expectedHashes);
}

TEST(GeneratedAssetsTest, ThePageIsServedFreshAndEqualEachTime) {
  const AssetProvider& assets = generated::EmbeddedAssets();
  // / normalizes to index.html, so both requests must return the same non-empty page bytes.
  AssetResponse first = ServeAsset(assets, "/");
  AssetResponse second = ServeAsset(assets, "/index.html");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.contentType, "text/html");
  EXPECT_FALSE(first.body.empty());
  EXPECT_EQ(first.body, second.body);
}

}  // namespace
}  // namespace lumetra::shell
