// The compiled-in configuration values other parts of the program read.
#include <gtest/gtest.h>

#include <sodium.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "build_settings.h"
#include "config/shell_config.h"

namespace lumetra {
namespace {

TEST(Config, BuildContextValues) {
  ShellContext ctx;
  // build_context accepts a null first argument and fills both the config and the package info
  // from compiled-in values.
  ASSERT_TRUE(build_context(nullptr, &ctx).ok());
  const ShellConfig& c = ctx.config;
  EXPECT_EQ(c.productName, "Lumetra");
  EXPECT_EQ(c.version, build::kVersion);
  EXPECT_EQ(c.identifier, "com.lumetra.tv");
  // The package version is a parsed value whose str() must give back exactly the build's version
  // text.
  EXPECT_EQ(ctx.packageInfo.version.str(), build::kVersion);
  EXPECT_EQ(ctx.packageInfo.name, "Lumetra");
  EXPECT_EQ(ctx.packageInfo.internalName, "app");

  ASSERT_EQ(c.windowDefinitions.size(), 1u);
  const WindowDefinition& w = c.windowDefinitions[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Lumetra");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_TRUE(w.maximized && w.transparent && w.resizable && w.decorations && w.create && w.dragDropEnabled);
  EXPECT_FALSE(w.fullscreen || w.zoomHotkeysEnabled || w.incognito || w.useHttpsScheme);
  EXPECT_TRUE(w.devtoolsEnabled());
  ASSERT_TRUE(w.additionalBrowserArgs.has_value());
  // The size of the extra browser arguments is pinned exactly, so any change to them must update
  // this number.
  EXPECT_EQ(w.additionalBrowserArgs->size(), 139u);
  EXPECT_FALSE(c.security.contentSecurityPolicy.has_value());

  EXPECT_EQ(c.bundle.icons.size(), 5u);
  // The default window icon is 16 by 16 pixels at 4 bytes each, 1024 bytes in all.
  EXPECT_EQ(ctx.defaultWindowIcon.size, 16u * 16u * 4u);
  EXPECT_EQ(c.build.devServerUrl.port, 5173);

  const auto& updater = c.services.at("updater");
  ASSERT_EQ(updater["endpoints"].size(), 1u);
  EXPECT_EQ(updater["endpoints"][0], build::kUpdateEndpoint);
  EXPECT_EQ(std::string(build::kUpdateEndpoint).rfind("https://", 0), 0u);
  EXPECT_FALSE(updater.contains("windows"));
}

// Reads a file below the source tree as raw bytes; a missing file records a failure but returns an
// empty string, so the regex or parse that follows fails instead of crashing.
std::string ReadSourceFile(const std::string& relative) {
  std::ifstream in(std::string(LUMETRA_SOURCE_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The CMake project line is the one written version; the front end's package files must carry the same.
TEST(Config, VersionAgreesEverywhere) {
  std::smatch m;
  const std::string cmake = ReadSourceFile("CMakeLists.txt");
  // The capture takes the first token after VERSION up to whitespace or a closing parenthesis, so
  // "project(lumetra VERSION 0.5.9)" yields "0.5.9".
  ASSERT_TRUE(std::regex_search(cmake, m, std::regex(R"(project\(\s*lumetra\s+VERSION\s+([^\s)]+))")));
  const std::string project = m[1];
  EXPECT_EQ(project, build::kVersion) << "the build was configured from another CMakeLists.txt";
  EXPECT_TRUE(SemVer::Parse(project).has_value()) << project;

  // With the callback null and exceptions off, bad JSON parses to a discarded value, checked next,
  // rather than throwing.
  const auto package = nlohmann::json::parse(ReadSourceFile("frontend/package.json"), nullptr, false);
  const auto lock = nlohmann::json::parse(ReadSourceFile("frontend/package-lock.json"), nullptr, false);
  ASSERT_FALSE(package.is_discarded() || lock.is_discarded());
  EXPECT_EQ(package.value("version", ""), project) << "frontend/package.json";
  EXPECT_EQ(lock.value("version", ""), project) << "frontend/package-lock.json";
  // The lock file carries the version twice: at its top level and in the root package entry, whose
  // key is the empty string.
  EXPECT_EQ(lock["packages"][""].value("version", ""), project) << "frontend/package-lock.json, packages[\"\"]";
}

TEST(Config, UpdateKeyIsAMinisignPublicKeyFile) {
  ShellContext ctx;
  ASSERT_TRUE(build_context(nullptr, &ctx).ok());
  // The key text is base64 of a whole key file: a comment line, a newline, then a second base64
  // line holding the key.
  std::string b64 = ctx.config.services.at("updater")["pubkey"];
  EXPECT_EQ(b64.size(), 152u);
  std::vector<unsigned char> file(b64.size());
  size_t len = 0;
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  // Only len bytes were decoded into the buffer, so the text is cut at len, not at the buffer
  // size.
  std::string text(file.begin(), file.begin() + len);
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_EQ(text.rfind("untrusted comment:", 0), 0u);
  // Trailing line endings are stripped before the second decode, because with no ignore set
  // sodium_base642bin refuses any character outside the base64 alphabet.
  std::string key = text.substr(nl + 1);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  // The 64-byte buffer leaves room; the decoded length must then be exactly 42 and begin with the
  // two bytes checked below.
  unsigned char raw[64];
  ASSERT_EQ(sodium_base642bin(raw, sizeof raw, key.data(), key.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(len, 42u);
  EXPECT_EQ(raw[0], 'E');
  EXPECT_EQ(raw[1], 'd');
}

TEST(Config, SemVer) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {{"0.5.9", true}, {"1.2.3-beta.1+build.5", true}, {"1.2", false}, {"01.2.3", false},
               {"1.2.3-", false}, {"v1.2.3", false}, {"1.2.x", false}};
  // Parse refuses a missing patch part, a leading zero, an empty pre-release, a "v" prefix and a
  // non-numeric part.
  for (const auto& c : cases) EXPECT_EQ(SemVer::Parse(c.text).has_value(), c.valid) << c.text;
  auto v = [](const char* t) { return *SemVer::Parse(t); };
  // compare follows semantic-version precedence: numeric parts compare as numbers (9 before 10), a
  // pre-release sorts before its release, numeric identifiers before alphanumeric ones, and build
  // metadata is ignored.
  EXPECT_LT(v("0.5.9").compare(v("0.5.10")), 0);
  EXPECT_LT(v("1.0.0-alpha").compare(v("1.0.0")), 0);
  EXPECT_LT(v("1.0.0-alpha.2").compare(v("1.0.0-alpha.10")), 0);
  EXPECT_LT(v("1.0.0-alpha.9").compare(v("1.0.0-alpha.beta")), 0);
  EXPECT_EQ(v("1.0.0+a").compare(v("1.0.0+b")), 0);
}

}  // namespace
}  // namespace lumetra
