// Installer kinds, the installer taken out of a ZIP archive, the private folder it is written to,
// and the program and arguments each kind is started with.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "shell/services/updater/installer.h"
#include "shell/services/updater/launcher.h"
#include "tests/updater_fixtures.h"

namespace lumetra::shell::updater {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A ZIP archive made in memory; an entry name ending in "/" is a folder.
std::vector<uint8_t> MakeZip(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty, growable in-memory source; the extra reference from zip_source_keep keeps it alive
  // past zip_close, which would otherwise free it with the archive, so the written bytes can be
  // read back below.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  std::vector<std::string> keep;  // libzip reads the data when the archive is closed
  // Reserving first stops push_back from reallocating, which would move short strings stored
  // inline and leave the pointers already handed to libzip dangling.
  keep.reserve(entries.size());
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      // Folder entries carry no data, so nothing is kept for them.
      zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    keep.push_back(data);
    // With 0 as the last argument libzip neither copies nor frees these bytes; it reads them
    // straight from keep when the archive is closed.
    zip_source_t* s = zip_source_buffer(archive, keep.back().data(), keep.back().size(), 0);
    zip_file_add(archive, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // A failed close marks the test failed but still returns whatever the source holds.
  if (zip_close(archive) != 0) ADD_FAILURE() << "zip_close: " << zip_strerror(archive);
  std::vector<uint8_t> out;
  if (zip_source_open(buffer) != 0) {  // libzip writes nothing for an archive without entries
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
  }
  // Seeking to the end and asking the position gives the archive size, then the source is rewound
  // and read in one piece.
  zip_source_seek(buffer, 0, SEEK_END);
  zip_int64_t size = zip_source_tell(buffer);
  zip_source_seek(buffer, 0, SEEK_SET);
  out.resize(static_cast<size_t>(size));
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

// Only the leading bytes decide: "MZ" gives exe, "PK\3\4" zip, the nine-byte case msi, and an ar
// archive whose first member is debian-binary gives deb. Prefixes cut short, such as a bare
// "!<arch>" or the first four bytes of the msi case, and other formats such as shell scripts and
// ELF files give no kind.
TEST(UpdaterInstaller, KindsByFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<InstallerKind> kind;
  } cases[] = {
      {"MZ\x90", InstallerKind::kExe},
      {"PK\x03\x04", InstallerKind::kZip},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00", 9), InstallerKind::kMsi},
      {"!<arch>\ndebian-binary", InstallerKind::kDeb},
      {"!<arch>", std::nullopt},
      {"\xD0\xCF\x11\xE0", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh\n", std::nullopt},
      {"\x7F" "ELF", std::nullopt},
  };
  // The msi case is built with an explicit length so its ninth byte, a NUL, is kept, and "\x7F"
  // "ELF" is two literals because a single hex escape would swallow the following letters.
  for (const auto& c : cases) EXPECT_EQ(DetectInstallerKind(Bytes(c.bytes)), c.kind) << c.bytes;
  // Fixture files made by the real packaging tools must be recognised as well as the hand-made
  // prefixes.
  EXPECT_EQ(DetectInstallerKind(testsupport::UpdaterFixtureBytes("sample.msi")), InstallerKind::kMsi);
  EXPECT_EQ(DetectInstallerKind(testsupport::UpdaterFixtureBytes("sample.deb")), InstallerKind::kDeb);
}

// Only the last component after a '/' or '\' is kept, so parent steps and absolute prefixes fall
// away; a name that ends in a folder, "." or "..", and the drive-prefix and colon-stream names in
// the last two cases give an empty name.
TEST(UpdaterInstaller, PlainFileNames) {
  struct Case {
    const char* entry;
    const char* name;
  } cases[] = {
      {"setup.exe", "setup.exe"},      {"bin/setup.exe", "setup.exe"}, {"../../evil.exe", "evil.exe"},
      {"..\\..\\evil.exe", "evil.exe"}, {"/abs/setup.msi", "setup.msi"}, {"dir/", ""},
      {"..", ""},                       {"a/.", ""},                    {"C:evil.exe", ""},
      {"setup.exe:stream", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PlainFileName(c.entry), c.name) << c.entry;
}

// Entries are taken in archive order and the first file whose plain name has one of the accepted
// kinds wins; since the contents here are short texts, the kind comes from the name,
// case-insensitively, and setup.exe.txt does not count.
TEST(UpdaterInstaller, ExtractsTheFirstInstallerFromZip) {
  const std::vector<InstallerKind> windows{InstallerKind::kExe, InstallerKind::kMsi};
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<InstallerKind> kinds;
    const char* file;  // "" when extraction must fail
    InstallerKind kind;
    const char* content;
  } cases[] = {
      {"first of two", {{"notes.txt", "n"}, {"a.msi", "msi"}, {"b.exe", "exe"}}, windows, "a.msi", InstallerKind::kMsi,
       "msi"},
      {"folders passed over", {{"Setup.EXE/", ""}, {"x/Setup.EXE", "exe"}}, windows, "Setup.EXE", InstallerKind::kExe,
       "exe"},
      {"only the plain name", {{"../../evil.exe", "exe"}}, windows, "evil.exe", InstallerKind::kExe, "exe"},
      {"unsafe name passed over", {{"C:evil.exe", "bad"}, {"ok.exe", "good"}}, windows, "ok.exe", InstallerKind::kExe,
       "good"},
      {"the platform's kind only", {{"a.exe", "exe"}, {"pkg/a.deb", "deb"}}, {InstallerKind::kDeb}, "a.deb",
       InstallerKind::kDeb, "deb"},
      {"no installer", {{"notes.txt", "n"}, {"setup.exe.txt", "n"}}, windows, "", InstallerKind::kExe, ""},
      {"empty archive", {}, windows, "", InstallerKind::kExe, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallerFile file;
    Status s = ExtractInstaller(MakeZip(c.entries), c.kinds, &file);
    // An empty expected file name marks a case that must fail; its kind and content are then
    // unused.
    if (*c.file == '\0') {
      EXPECT_FALSE(s.ok());
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(file.name, c.file);
    EXPECT_EQ(file.kind, c.kind);
    EXPECT_EQ(std::string(file.bytes.begin(), file.bytes.end()), c.content);
  }
  InstallerFile file;
  // Bytes that start like a ZIP but do not form an archive are an error, not an archive without
  // installers.
  EXPECT_FALSE(ExtractInstaller(Bytes("PK but not an archive"), windows, &file).ok());

  // The fixture archive was packed by a real tool, and the extracted bytes must equal the separate
  // sample.exe fixture byte for byte.
  ASSERT_TRUE(ExtractInstaller(testsupport::UpdaterFixtureBytes("sample-exe.zip"), windows, &file).ok());
  EXPECT_EQ(file.name, "Lumetra_0.6.0_x64-setup.exe");
  EXPECT_EQ(file.bytes, testsupport::UpdaterFixtureBytes("sample.exe"));
}

// A deflate bomb: 8 MiB of zeros packs into a few kilobytes. Over the cap it is refused, in memory
// and when streamed into a folder, and the folder keeps no part of it.
TEST(UpdaterInstaller, RefusesAnEntryOverTheCap) {
  const std::vector<InstallerKind> windows{InstallerKind::kExe};
  // 8u << 20 is 8388608 zero bytes, which deflate packs very small.
  const std::vector<uint8_t> bomb = MakeZip({{"setup.exe", std::string(8u << 20, '\0')}});
  // Keeps the test honest: the archive itself is far below the cap, so a refusal can only come
  // from the entry's unpacked size.
  ASSERT_LT(bomb.size(), 64u * 1024);
  // 1u << 20 is 1048576, the number that appears in the expected message.
  const uint64_t cap = 1u << 20;

  InstallerFile file;
  Status s = ExtractInstaller(bomb, windows, cap, &file);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "setup.exe in the update archive is larger than the limit of 1048576 bytes");
  // The refusal leaves no partial data in the output.
  EXPECT_TRUE(file.bytes.empty());
  EXPECT_TRUE(ExtractInstaller(bomb, windows, 8u << 20, &file).ok()) << "at the cap it still fits";

  // The process id keeps parallel test runs apart, and removing the folder first clears anything
  // left by an earlier run.
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("updater-bomb-" + std::to_string(getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const std::filesystem::path zip = folder / "download";
  {
    std::ofstream out(zip, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bomb.data()), static_cast<std::streamsize>(bomb.size()));
  }
  const std::filesystem::path into = folder / "out";
  std::filesystem::create_directories(into);
  InstallerKind kind;
  std::filesystem::path written;
  // The streaming variant reads the archive from a file and writes the installer into the given
  // folder.
  s = ExtractInstallerFile(zip, windows, cap, into, &kind, &written);
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.message().find("larger than the limit"), std::string::npos) << s.message();
  // A refused entry leaves no partly written file behind.
  EXPECT_TRUE(std::filesystem::is_empty(into));

  ASSERT_TRUE(ExtractInstallerFile(zip, windows, 8u << 20, into, &kind, &written).ok());
  // The written file is named by the entry's plain name inside the target folder.
  EXPECT_EQ(written, into / "setup.exe");
  EXPECT_EQ(std::filesystem::file_size(written), 8u << 20);
  EXPECT_EQ(kind, InstallerKind::kExe);
  std::filesystem::remove_all(folder);
}

// WriteToPrivateFolder makes a new folder for each call directly under the temporary directory,
// which TMPDIR points here for this test.
TEST(UpdaterInstaller, WritesIntoANewPrivateFolder) {
  std::filesystem::path tmp = std::filesystem::temp_directory_path() / ("updater-write-" + std::to_string(getpid()));
  std::filesystem::create_directories(tmp);
  setenv("TMPDIR", tmp.c_str(), 1);

  InstallerFile file{"Lumetra_0.6.0.deb", InstallerKind::kDeb, Bytes("!<arch>\npackage")};
  std::filesystem::path a, b;
  ASSERT_TRUE(WriteToPrivateFolder(file, &a).ok());
  ASSERT_TRUE(WriteToPrivateFolder(file, &b).ok());
  // Two calls with the same file never share a folder.
  EXPECT_NE(a.parent_path(), b.parent_path());
  EXPECT_EQ(a.parent_path().parent_path(), tmp);
  EXPECT_EQ(a.filename(), "Lumetra_0.6.0.deb");
  struct stat st;
  ASSERT_EQ(stat(a.parent_path().c_str(), &st), 0);
  // The folder is readable, writable and searchable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(a.c_str(), &st), 0);
  // The file has no group or other permission bits.
  EXPECT_EQ(st.st_mode & 077, 0u);
  std::ifstream in(a, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "!<arch>\npackage");

  std::filesystem::path c;
  file.name = "../escape.deb";
  // A name with a parent step is refused, and nothing lands beside the private folders.
  EXPECT_FALSE(WriteToPrivateFolder(file, &c).ok());
  EXPECT_FALSE(std::filesystem::exists(tmp / "escape.deb"));

  // Unsets TMPDIR again so later tests in this process do not write under the folder removed next.
  unsetenv("TMPDIR");
  std::filesystem::remove_all(tmp);
}

// For exe the mode gives /P or /S, or neither for the basic interface, which also drops /R; then
// /UPDATE /ARGS, each start argument as its own element and the extra arguments last. For msi the
// program is msiexec.exe with /i, the file, the mode switch and /promptrestart, then the extra
// arguments, then AUTOLAUNCHAPP and LAUNCHAPPARGS holding the start arguments joined into one
// quoted text. A deb runs the file itself with no program and no arguments.
TEST(UpdaterLaunch, ArgumentsPerKind) {
  const std::filesystem::path f = "C:/Temp/u/setup";
  const std::vector<std::string> start{"--flag", "two words"};
  const std::vector<std::string> extra{"/extra"};
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    InstallerKind kind;
    InstallMode mode;
    std::string program;
    V args;
  } cases[] = {
      {"exe passive", InstallerKind::kExe, InstallMode::kPassive, f.string(),
       {"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words", "/extra"}},
      {"exe quiet", InstallerKind::kExe, InstallMode::kQuiet, f.string(),
       {"/S", "/R", "/UPDATE", "/ARGS", "--flag", "two words", "/extra"}},
      {"exe basic interface", InstallerKind::kExe, InstallMode::kBasicUi, f.string(),
       {"/UPDATE", "/ARGS", "--flag", "two words", "/extra"}},
      {"msi passive", InstallerKind::kMsi, InstallMode::kPassive, "msiexec.exe",
       {"/i", f.string(), "/passive", "/promptrestart", "/extra", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=--flag \"two words\""}},
      {"msi quiet", InstallerKind::kMsi, InstallMode::kQuiet, "msiexec.exe",
       {"/i", f.string(), "/quiet", "/promptrestart", "/extra", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=--flag \"two words\""}},
      {"msi basic interface", InstallerKind::kMsi, InstallMode::kBasicUi, "msiexec.exe",
       {"/i", f.string(), "/qb+", "/promptrestart", "/extra", "AUTOLAUNCHAPP=True",
        "LAUNCHAPPARGS=--flag \"two words\""}},
      {"deb: the file itself, no arguments", InstallerKind::kDeb, InstallMode::kPassive, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In every case plan.file is the installer path passed in, unchanged.
    LaunchPlan plan = PlanLaunch(c.kind, f, c.mode, start, extra);
    EXPECT_EQ(plan.file, f);
    EXPECT_EQ(plan.program, c.program);
    EXPECT_EQ(plan.args, c.args);
  }
}

// An argument stays as it is unless it is empty or holds a space or quote; otherwise it is wrapped
// in quotes, each quote is escaped with a backslash, and backslashes right before a quote or the
// closing quote are doubled: a\\"b becomes "a\\\\\"b", while "C:\plain\path" keeps single
// backslashes because none precede a quote.
TEST(UpdaterLaunch, WindowsQuoting) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"/P", "/P"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"C:\\plain\\path", "C:\\plain\\path"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.arg), c.quoted) << c.arg;

  LaunchPlan msi = PlanLaunch(InstallerKind::kMsi, "C:/T/a b.msi", InstallMode::kPassive, {"--x", "y z"}, {});
  // The path is quoted for its space, and inside the LAUNCHAPPARGS value the quotes around "y z"
  // are doubled rather than escaped with backslashes.
  EXPECT_EQ(WindowsParameters(msi),
            "/i \"C:/T/a b.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--x \"\"y z\"\"\"");
  LaunchPlan none = PlanLaunch(InstallerKind::kMsi, "C:/T/a.msi", InstallMode::kPassive, {}, {});
  // With no start arguments the property is still passed, as an empty quoted value.
  EXPECT_EQ(WindowsParameters(none), "/i C:/T/a.msi /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  LaunchPlan exe = PlanLaunch(InstallerKind::kExe, "C:/T/setup.exe", InstallMode::kPassive, {"a b"}, {});
  // The exe arguments are quoted one by one, so "a b" stays a single argument.
  EXPECT_EQ(WindowsParameters(exe), "/P /R /UPDATE /ARGS \"a b\"");
}

// Test builds let the end-to-end tests see what would have been started instead of starting it.
TEST(UpdaterLaunch, TestBuildLaunchLog) {
  std::filesystem::path log = std::filesystem::temp_directory_path() / ("updater-launch-" + std::to_string(getpid()));
  std::filesystem::remove(log);
  // The variable is unset before any start call and the log is still written, so the launcher
  // reads it only when it is created.
  setenv("LUMETRA_TEST_LAUNCH_LOG", log.c_str(), 1);
  auto launcher = SystemLauncher();
  unsetenv("LUMETRA_TEST_LAUNCH_LOG");
  ASSERT_TRUE(launcher->start(PlanLaunch(InstallerKind::kDeb, "/tmp/x/Lumetra_0.6.0.deb", InstallMode::kPassive, {}, {})).ok());
  ASSERT_TRUE(launcher->start(PlanLaunch(InstallerKind::kExe, "/tmp/y/setup.exe", InstallMode::kPassive, {"a"}, {})).ok());
  std::ifstream in(log);
  std::string first, second;
  // Each started plan is one JSON object on its own line, in the order the plans were started.
  std::getline(in, first);
  std::getline(in, second);
  EXPECT_EQ(nlohmann::json::parse(first),
            (nlohmann::json{{"file", "/tmp/x/Lumetra_0.6.0.deb"}, {"program", ""}, {"args", nlohmann::json::array()}}));
  EXPECT_EQ(nlohmann::json::parse(second)["args"], (nlohmann::json{"/P", "/R", "/UPDATE", "/ARGS", "a"}));
  std::filesystem::remove(log);
}

}  // namespace
}  // namespace lumetra::shell::updater
