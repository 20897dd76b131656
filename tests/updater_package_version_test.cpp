// The version an installer says it is, and the rule that it must be the announced, newer release.
#include "shell/services/updater/package_version.h"

#include <gtest/gtest.h>

#include "tests/updater_fixtures.h"

namespace lumetra::shell::updater {
namespace {

using testsupport::UpdaterFixture;

TEST(UpdaterPackageVersion, ReadsADebianPackagesVersionAndArchitecture) {
  struct Case {
    const char* file;
    const char* version;  // nullptr: unreadable
    const char* architecture;
  } cases[] = {
      {"sample.deb", "0.6.0", "amd64"},
      {"sample-old.deb", "0.1.0", "amd64"},
      {"sample-arm64.deb", "0.6.0", "arm64"},
      {"sample-all.deb", "0.6.0", "all"},
      {"sample.exe", nullptr, nullptr},
      {"no-such-file.deb", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Both fields start as a marker so the failure cases can show the output is left alone when
    // reading fails.
    DebControl control{"untouched", "untouched"};
    // Takes a path, not bytes; a missing file and a file that is not a Debian package give the
    // same message.
    Status s = ReadDebControl(UpdaterFixture(c.file), &control);
    if (c.version == nullptr) {
      EXPECT_FALSE(s.ok());
      EXPECT_EQ(s.message(), "The update package could not be read as a Debian package; it was not installed");
      // Only the version field is checked for staying untouched.
      EXPECT_EQ(control.version, "untouched");
    } else {
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(control.version, c.version);
      EXPECT_EQ(control.architecture, c.architecture);
    }
  }
}

TEST(UpdaterPackageVersion, OnlyAPackageForThisMachinePasses) {
  struct Case {
    const char* package;
    const char* machine;
    const char* error;  // "" passes
  } cases[] = {
      {"amd64", "amd64", ""},
      {"arm64", "arm64", ""},
      {"all", "amd64", ""},
      {"all", "", ""},
      {"arm64", "amd64", "The update package is for arm64, not for this machine (amd64); it was not installed"},
      {"amd64", "arm64", "The update package is for amd64, not for this machine (arm64); it was not installed"},
      {"i386", "amd64", "The update package is for i386, not for this machine (amd64); it was not installed"},
      {"any", "amd64", "The update package is for any, not for this machine (amd64); it was not installed"},
      {"AMD64", "amd64", "The update package is for AMD64, not for this machine (amd64); it was not installed"},
      {"amd64", "", "The update package is for amd64, not for this machine (unknown); it was not installed"},
      {"", "amd64", "The update package names no architecture; it was not installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " on " + c.machine);
    // Matching is exact and case-sensitive: only the same name or a package of "all" passes, so
    // "all" passes even when the machine's architecture is empty, while "AMD64" and "any" do not.
    Status s = CheckPackageArchitecture(c.package, c.machine);
    // Failing cases compare the whole message; an empty machine name is shown as "unknown", and an
    // empty package architecture has its own message.
    if (*c.error == '\0') EXPECT_TRUE(s.ok()) << s.message();
    else EXPECT_EQ(s.message(), c.error);
  }
}

TEST(UpdaterPackageVersion, VersionInTheTrustedComment) {
  struct Case {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"lumetra update test fixture version:0.6.0", "0.6.0"},
      {"version:1.2.3 timestamp:1700000000", "1.2.3"},
      {"timestamp:1700000000\tfile:Lumetra.exe\tversion:2.0.0-rc.1 hashed", "2.0.0-rc.1"},
      {"timestamp:1700000000 file:Lumetra.exe", std::nullopt},
      {"version: 0.6.0", std::nullopt},  // the word, not the next one
      {"subversion:0.6.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // The value must follow "version:" directly and runs to the next space or tab, so "2.0.0-rc.1
    // hashed" gives "2.0.0-rc.1"; a space after the colon or a longer word such as "subversion:"
    // gives nothing.
    EXPECT_EQ(TrustedCommentVersion(c.comment), c.version);
  }
}

TEST(UpdaterPackageVersion, OnlyTheAnnouncedNewerVersionPasses) {
  // Every case is judged against this running version; the cases at or below it exercise the
  // newer-than-running rule.
  const SemVer running = *SemVer::Parse("0.5.9");
  struct Case {
    const char* package;
    const char* announced;
    const char* error;  // "" passes
  } cases[] = {
      {"0.6.0", "0.6.0", ""},
      {"0.6.0+build.7", "0.6.0", ""},  // build metadata is no part of the order
      {"0.1.0", "9.9.9", "The update package is version 0.1.0, not the announced 9.9.9; it was not installed"},
      {"0.6.1", "0.6.0", "The update package is version 0.6.1, not the announced 0.6.0; it was not installed"},
      {"0.6.0-1", "0.6.0", "The update package is version 0.6.0-1, not the announced 0.6.0; it was not installed"},
      {"1:0.6.0", "0.6.0", "The update package is version 1:0.6.0, not the announced 0.6.0; it was not installed"},
      {"0.5.9", "0.5.9", "The update package is version 0.5.9, not newer than the running 0.5.9; it was not installed"},
      {"0.5.0", "0.5.0", "The update package is version 0.5.0, not newer than the running 0.5.9; it was not installed"},
      {"", "0.6.0", "The update package names no version of its own; it was not installed"},
  };
  // Debian-style suffixes count: "0.6.0-1" and "1:0.6.0" are not taken as 0.6.0, while "+build.7"
  // is.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.package) + " announced as " + c.announced);
    // The announced value is dereferenced unchecked, so every case must give one that parses.
    Status s = CheckPackageVersion(c.package, *SemVer::Parse(c.announced), running);
    // The announced check comes first: 0.1.0 under an announced 9.9.9 is reported as not the
    // announced one, although it is also older than 0.5.9; only a package equal to the announced
    // version reaches the newer-than-running check, as 0.5.9 and 0.5.0 show.
    if (*c.error == '\0') EXPECT_TRUE(s.ok()) << s.message();
    else EXPECT_EQ(s.message(), c.error);
  }
}

}  // namespace
}  // namespace lumetra::shell::updater
