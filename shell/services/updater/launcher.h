// How a written installer is started: the program and arguments for each installer kind, and the seam
// through which the service starts it (the system's, or one a test puts in).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "shell/core/status.h"
#include "shell/services/updater/installer.h"

namespace lumetra::shell::updater {

// How visible the Windows installer is; the settings' `windows.installMode`.
enum class InstallMode { kPassive, kQuiet, kBasicUi };

// What to start. `program` is opened with the operating system's "open" action, each of `args` passed
// as an argument of its own; an empty `program` means `file` itself is handed to the desktop's default
// handler, with no arguments.
struct LaunchPlan {
  std::filesystem::path file;
  std::string program;
  std::vector<std::string> args;
};

// `startArgs` are the arguments the program was started with; `extraArgs` the configured installer arguments.
LaunchPlan PlanLaunch(InstallerKind kind, const std::filesystem::path& file, InstallMode mode,
                      const std::vector<std::string>& startArgs, const std::vector<std::string>& extraArgs);

// One argument quoted so that the Windows command-line parser gives it back unchanged.
std::string QuoteWindowsArgument(const std::string& arg);
// The parameter text handed to the "open" action for `plan`'s arguments. Windows Installer properties
// (NAME=value) are quoted the way msiexec reads them.
std::string WindowsParameters(const LaunchPlan& plan);

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the installer; a failure means nothing was started.
  virtual Status start(const LaunchPlan& plan) = 0;
};

// The operating system's launcher. In test builds, when LUMETRA_TEST_LAUNCH_LOG names a file, it appends
// the plan to that file as one JSON line ({file, program, args}) instead of starting anything.
std::shared_ptr<Launcher> SystemLauncher();

// The arguments this program was started with, without the program itself (Windows only; empty elsewhere).
std::vector<std::string> ProgramStartArguments();

}  // namespace lumetra::shell::updater
