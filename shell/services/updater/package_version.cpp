/*
 * Reads a Debian package's Version and Architecture by running dpkg-deb directly with its standard
 * output piped back, and checks those values, or a version taken from a minisign trusted comment,
 * against this machine and against the announced and running releases. The checks take plain
 * strings, so the same version rules apply whether the version came from the package or from the
 * comment. Every failure text ends with the note that nothing was installed.
 */
#include "shell/services/updater/package_version.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

// posix_spawn is handed this process's environment for the child.
extern char** environ;

namespace lumetra::shell::updater {

namespace {

// An absolute path, so posix_spawn runs this file and never searches PATH.
constexpr const char* kDpkgDeb = "/usr/bin/dpkg-deb";
// A control field is one short line; anything longer is no version.
constexpr size_t kMaxOutput = 4096;

// Strips spaces, tabs, CR and LF at both ends; "  2.1.0\r" gives "2.1.0", and an all-blank text
// gives "".
std::string Trimmed(std::string_view text) {
  const size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

const char* const kNotInstalled = "; it was not installed";

}  // namespace

Status ReadDebControl(const std::filesystem::path& deb, DebControl* control) {
  int out[2];
  // O_CLOEXEC keeps both pipe ends out of the child; the dup2 action below gives it only its
  // stdout.
  if (pipe2(out, O_CLOEXEC) != 0) return Status::Error(std::string("could not read the update package: ") + std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child's stderr and stdin go to /dev/null, so it neither writes into the shell's output nor
  // waits for input.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string file = deb.string();
  std::vector<char*> argv = {const_cast<char*>("dpkg-deb"), const_cast<char*>("--field"), const_cast<char*>(file.c_str()),
                             const_cast<char*>("Version"), const_cast<char*>("Architecture"), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, kDpkgDeb, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close here: while it is open, the read loop would never see
  // end-of-file.
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return Status::Error(std::string("could not read the update package's version: ") + kDpkgDeb + ": " + std::strerror(spawned));
  }
  std::string text;
  char buffer[512];
  for (;;) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    // A read interrupted by a signal is retried; any other error ends reading like end-of-file.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Reading goes on past the cap so the pipe keeps draining and the child can exit; only the
    // first 4096 bytes are kept.
    if (text.size() < kMaxOutput) text.append(buffer, static_cast<size_t>(std::min<size_t>(n, kMaxOutput - text.size())));
  }
  close(out[0]);
  int status = 0;
  // Retried on EINTR so the child is always reaped before its status is read.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A non-zero exit or a death by signal, for example on a file that is no Debian package, is one
  // failure.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return Status::Error("The update package could not be read as a Debian package" + std::string(kNotInstalled));
  // Several fields come as "Name: value" lines, in the order asked; a missing one is left out.
  DebControl fields;
  // Each line is split at its first colon; "Version: 2.1.0\nArchitecture: amd64\n" gives "2.1.0"
  // and "amd64". Other names and lines without a colon are skipped; a missing field stays "".
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line = std::string_view(text).substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = line.substr(0, colon);
      if (name == "Version") fields.version = Trimmed(line.substr(colon + 1));
      else if (name == "Architecture") fields.architecture = Trimmed(line.substr(colon + 1));
    }
    at = end + 1;
  }
  *control = std::move(fields);
  return Status::OK();
}

Status CheckPackageArchitecture(std::string_view packageArchitecture, std::string_view machine) {
  // "all" fits any machine; with an empty machine (no Debian name for this build) only "all"
  // passes.
  if (packageArchitecture == "all" || (!machine.empty() && packageArchitecture == machine)) return Status::OK();
  if (packageArchitecture.empty())
    return Status::Error("The update package names no architecture" + std::string(kNotInstalled));
  // The package's architecture is cut to 64 characters so an odd field cannot swell the message.
  return Status::Error("The update package is for " + std::string(packageArchitecture.substr(0, 64)) +
                       ", not for this machine (" + (machine.empty() ? std::string("unknown") : std::string(machine)) + ")" +
                       kNotInstalled);
}

// Words are split on spaces and tabs; the first one starting with "version:" wins, so
// "file:app.deb version:2.1.0" gives "2.1.0". A bare "version:" is passed over, and the prefix is
// case-sensitive.
std::optional<std::string> TrustedCommentVersion(std::string_view comment) {
  constexpr std::string_view kWord = "version:";
  size_t at = 0;
  while (at < comment.size()) {
    const size_t begin = comment.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    size_t end = comment.find_first_of(" \t", begin);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view word = comment.substr(begin, end - begin);
    if (word.size() > kWord.size() && word.substr(0, kWord.size()) == kWord) return std::string(word.substr(kWord.size()));
    at = end;
  }
  return std::nullopt;
}

// Announced 2.1.0, running 2.0.0: "2.1.0" passes, "2.0.0" fails as not the announced one, and an
// unparseable text fails the same way; announced 2.1.0 with running 2.1.0 fails as not newer.
Status CheckPackageVersion(std::string_view packageVersion, const SemVer& announced, const SemVer& running) {
  if (packageVersion.empty()) return Status::Error("The update package names no version of its own" + std::string(kNotInstalled));
  const std::string shown(packageVersion.substr(0, 64));
  const std::optional<SemVer> version = SemVer::Parse(packageVersion);
  if (!version || version->compare(announced) != 0)
    return Status::Error("The update package is version " + shown + ", not the announced " + announced.str() + kNotInstalled);
  if (version->compare(running) <= 0)
    return Status::Error("The update package is version " + shown + ", not newer than the running " + running.str() + kNotInstalled);
  return Status::OK();
}

}  // namespace lumetra::shell::updater
