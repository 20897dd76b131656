// The release manifest, the endpoint's template variables and the platform keys.
#include <gtest/gtest.h>

#include <cstdio>

#include "config/shell_config.h"
#include "shell/services/updater/manifest.h"
#include "shell/services/updater/update_platform.h"

namespace lumetra::shell::updater {
namespace {

// The four known names are replaced wherever they occur, each occurrence, in plain form or
// percent-encoded with upper- or lower-case hex; an unknown name and an incomplete encoded form,
// such as %7B%7Barch%7D with one closing brace, are left as they stand. Here 0.5.9 is
// current_version, linux target, x86_64 arch and deb bundle_type.
TEST(UpdaterManifest, ExpandsTemplateVariables) {
  const TemplateValues v{"0.5.9", "linux", "x86_64", "deb"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"https://u.example/api/update", "https://u.example/api/update"},
      {"https://u.example/{{target}}/{{arch}}/{{current_version}}?k={{bundle_type}}",
       "https://u.example/linux/x86_64/0.5.9?k=deb"},
      {"https://u.example/%7B%7Bcurrent_version%7D%7D/%7b%7btarget%7d%7d", "https://u.example/0.5.9/linux"},
      {"https://u.example/{{arch}}{{arch}}", "https://u.example/x86_64x86_64"},
      {"https://u.example/{{unknown}}/%7B%7Barch%7D", "https://u.example/{{unknown}}/%7B%7Barch%7D"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandEndpoint(c.in, v), c.out) << c.in;
}

TEST(UpdaterManifest, Decodes) {
  ReleaseManifest m;
  ASSERT_TRUE(ParseManifest(R"({"version":"0.6.0","notes":"Fixes","pub_date":"2025-02-01T10:00:00Z",
      "platforms":{"linux-x86_64":{"url":"https://h/a.deb","signature":"c2ln"}}})",
                            &m)
                  .ok());
  EXPECT_EQ(m.versionText, "0.6.0");
  // The version text is also split into numbers, so "0.6.0" gives minor 6.
  EXPECT_EQ(m.version.minor, 6u);
  EXPECT_EQ(m.notes, "Fixes");
  EXPECT_EQ(m.pubDate, "2025-02-01T10:00:00Z");
  EXPECT_EQ(m.raw["platforms"]["linux-x86_64"]["url"], "https://h/a.deb");
  // With a platforms object there is no single top-level entry.
  EXPECT_FALSE(m.single);

  // A date that is not RFC 3339 is left out rather than passed on.
  ASSERT_TRUE(ParseManifest(R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h/a","signature":"s"})", &m).ok());
  // Notes and publication date are optional and stay empty when absent or not valid.
  EXPECT_FALSE(m.pubDate);
  EXPECT_FALSE(m.notes);
  // A top-level url with a signature becomes the single entry.
  ASSERT_TRUE(m.single);
  EXPECT_EQ(m.single->url, "https://h/a");

  // Refused: text that is not a JSON object, a missing or non three-part version such as "v1.0.0"
  // or "1.0", neither platforms nor url, a url without a signature, and platforms given as an
  // array.
  const char* bad[] = {
      "not json",
      "[1,2]",
      R"({"platforms":{}})",
      R"({"version":"v1.0.0","platforms":{}})",
      R"({"version":"1.0","platforms":{}})",
      R"({"version":"1.0.0"})",
      R"({"version":"1.0.0","url":"https://h/a"})",
      R"({"version":"1.0.0","platforms":[]})",
  };
  for (const char* text : bad) EXPECT_FALSE(ParseManifest(text, &m).ok()) << text;
}

// Hostile manifests are refused with a text before anything copies or serialises them.
TEST(UpdaterManifest, RefusesDeepOrLargeManifests) {
  // Builds a valid manifest whose field x holds depth opening brackets followed by as many closing
  // ones. The outer object counts as the first level, so nested(63, ...) is 64 levels and passes
  // while nested(64, ...) is 65 and is refused; an unclosed run of brackets is refused for its
  // depth, with the depth message.
  auto nested = [](int depth, const std::string& open, const std::string& close) {
    std::string text = R"({"version":"0.6.0","url":"https://h/a","signature":"s","x":)";
    for (int i = 0; i < depth; ++i) text += open;
    for (int i = 0; i < depth; ++i) text += close;
    return text + "}";
  };
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // "" when it decodes
  } cases[] = {
      {"depth 20000 of arrays", nested(20000, "[", "]"), "the release manifest is nested deeper than 64 levels"},
      {"depth 20000 of objects", nested(20000, "{\"a\":", "}"), "the release manifest is nested deeper than 64 levels"},
      {"unclosed depth 20000", std::string(20000, '['), "the release manifest is nested deeper than 64 levels"},
      {"65 levels", nested(64, "[", "]"), "the release manifest is nested deeper than 64 levels"},
      {"64 levels", nested(63, "[", "]"), ""},
      {"brackets inside texts do not count", R"({"version":"0.6.0","url":"https://h/a","signature":"s","x":")" +
                                                 std::string(20000, '[') + R"(\"["})",
       ""},
      {"over 1 MiB", R"({"version":"0.6.0","url":"https://h/a","signature":"s","x":")" + std::string(1u << 20, 'a') + "\"}",
       "the release manifest is larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReleaseManifest m;
    Status s = ParseManifest(c.text, &m);
    // The string case shows that brackets and an escaped quote inside JSON strings add no depth;
    // the size case is over 1048576 bytes because its filler alone is 1 MiB.
    if (*c.error == '\0') {
      ASSERT_TRUE(s.ok()) << s.message();
      nlohmann::json copy = m.raw;  // a copy and a dump of what was accepted are safe
      EXPECT_FALSE(copy.dump().empty());
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.message(), c.error);
    }
  }
}

// Keys are tried in the order given and the first one present wins.
TEST(UpdaterManifest, PicksThePlatformEntry) {
  ReleaseManifest m;
  ASSERT_TRUE(ParseManifest(R"({"version":"1.0.0","platforms":{
      "linux-x86_64-deb":{"url":"https://h/deb","signature":"s1"},
      "linux-x86_64":{"url":"https://h/plain","signature":"s2"},
      "linux-aarch64":{"url":7},
      "windows-x86_64":{"url":"https://h/exe","signature":"s3"}}})",
                            &m)
                  .ok());
  PlatformEntry e;
  ASSERT_TRUE(SelectPlatform(m, {"linux-x86_64-deb", "linux-x86_64"}, &e).ok());
  EXPECT_EQ(e.url, "https://h/deb");
  // The rpm key is absent, so the plain linux-x86_64 entry is used, with its own signature.
  ASSERT_TRUE(SelectPlatform(m, {"linux-x86_64-rpm", "linux-x86_64"}, &e).ok());
  EXPECT_EQ(e.url, "https://h/plain");
  EXPECT_EQ(e.signature, "s2");

  // The error lists every key tried, each in backticks, and names the `platforms` field.
  Status s = SelectPlatform(m, {"darwin-aarch64-app", "darwin-aarch64"}, &e);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("`darwin-aarch64-app`, `darwin-aarch64`"), std::string::npos) << s.message();
  EXPECT_NE(s.message().find("`platforms`"), std::string::npos);
  // An entry that exists but has a url that is not a string is an error, not a match.
  EXPECT_FALSE(SelectPlatform(m, {"linux-aarch64"}, &e).ok());  // present but malformed
}

// A full date, a time with seconds and either Z or a ±hh:mm offset are required; T and Z may be
// lower-case, a fraction needs at least one digit, second 60 is allowed, while hour 24, month 13
// and an offset without a colon are not.
TEST(UpdaterManifest, Rfc3339) {
  const char* good[] = {"2025-02-01T10:00:00Z", "2025-02-01t10:00:00z", "2025-02-01T10:00:00.123+02:00",
                        "2025-12-31T23:59:60-11:30"};
  const char* bad[] = {"2025-02-01", "2025-02-01T10:00:00", "2025-13-01T10:00:00Z", "2025-02-01T10:00Z",
                       "2025-02-01T10:00:00.Z", "2025-02-01T10:00:00+0200", "2025-02-01T24:00:00Z"};
  for (const char* t : good) EXPECT_TRUE(IsRfc3339DateTime(t)) << t;
  for (const char* t : bad) EXPECT_FALSE(IsRfc3339DateTime(t)) << t;
}

// Only the fixed prefix followed by exactly three letters is read: DEB, RPM, APP, MSI and NSS map
// to deb, rpm, appimage, msi and nsis, and an unknown code, an extra or missing letter, or another
// prefix gives an empty kind.
TEST(UpdaterPlatform, InstallerKindMarker) {
  struct Case {
    std::string marker, kind;
  } cases[] = {
      {"__LUMETRA_INSTALLER_KINDDEB", "deb"},  {"__LUMETRA_INSTALLER_KINDRPM", "rpm"},
      {"__LUMETRA_INSTALLER_KINDAPP", "appimage"}, {"__LUMETRA_INSTALLER_KINDMSI", "msi"},
      {"__LUMETRA_INSTALLER_KINDNSS", "nsis"}, {"__LUMETRA_INSTALLER_KINDXYZ", ""},
      {"__LUMETRA_INSTALLER_KINDDEBX", ""},    {"__LUMETRA_INSTALLER_KINDDE", ""},
      {"__LUMETRA_INSTALLER_KIND_EB", ""},     {"__OTHER_PROGRAM_INSTALLERSDEB", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(BundleTypeFromMarker(c.marker), c.kind) << c.marker;
}

// Keys run from target-arch-bundleType down to target-arch; debArch plays no part in them.
TEST(UpdaterPlatform, KeysMostSpecificFirst) {
  EXPECT_EQ((UpdatePlatform{"linux", "x86_64", "deb", "amd64"}.platformKeys()),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ((UpdatePlatform{"windows", "x86_64", "nsis", ""}.platformKeys()),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  // Without a bundle type only the plain key is produced.
  EXPECT_EQ((UpdatePlatform{"linux", "aarch64", "", "arm64"}.platformKeys()), (std::vector<std::string>{"linux-aarch64"}));
}

// The expected values depend on the compiler's target macros, so each check runs only on the
// matching build.
TEST(UpdaterPlatform, ThisBuild) {
  UpdatePlatform p = CurrentPlatform();
#if defined(__linux__)
  EXPECT_EQ(p.target, "linux");
  // The code compiled in; only a package's copy of the program carries its own.
  EXPECT_EQ(p.bundleType, "nsis");
#endif
#if defined(__x86_64__) && !defined(__ILP32__)
  EXPECT_EQ(p.arch, "x86_64");
  EXPECT_EQ(p.debArch, "amd64");
#elif defined(__aarch64__)
  EXPECT_EQ(p.debArch, "arm64");
#endif
  // What dpkg installs here natively is what this build calls its own architecture.
  if (FILE* dpkg = popen("dpkg --print-architecture 2>/dev/null", "r")) {
    // The dpkg check runs only where dpkg exists and prints a line; elsewhere the test passes on
    // the macro checks alone.
    char line[64] = {};
    const bool read = fgets(line, sizeof line, dpkg) != nullptr;
    pclose(dpkg);
    if (read) {
      // fgets keeps the newline dpkg prints, so one is appended before comparing.
      EXPECT_EQ(p.debArch + "\n", line);
    }
  }
}

}  // namespace
}  // namespace lumetra::shell::updater
