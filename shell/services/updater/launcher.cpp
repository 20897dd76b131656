/*
 * Turns a written installer into a launch plan and starts it. PlanLaunch picks the program and
 * argument list for each installer kind, WindowsParameters and QuoteWindowsArgument turn that list
 * into one parameter string, and SystemLauncher chooses what runs the plan: ShellExecuteW on
 * Windows, the desktop's default URI handler through GIO elsewhere, or, in test builds with the
 * log variable set, a JSON line appended to a file. ProgramStartArguments collects this process's
 * own arguments so the installer can hand them back to the program it restarts.
 */
#include "shell/services/updater/launcher.h"

#include <cstdlib>
#include <fstream>
#include <mutex>

#include <nlohmann/json.hpp>

#include "build_settings.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <gio/gio.h>
#endif

namespace lumetra::shell::updater {

namespace {

// True when the text before the first '=' is non-empty and holds only letters, digits, '_' or '.';
// for example "INSTALLDIR=C:\x" is true, while "/qb+" (no '=') and "=x" (empty name) are false.
bool IsPropertyArgument(const std::string& arg) {
  size_t eq = arg.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = arg[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return false;
  }
  return true;
}

// msiexec reads NAME="value" with a literal quote written twice.
std::string QuoteProperty(const std::string& arg) {
  size_t eq = arg.find('=');
  std::string value = arg.substr(eq + 1);
  // A value without space, tab or quote is passed unchanged; an empty value is still quoted,
  // giving NAME="".
  if (!value.empty() && value.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = arg.substr(0, eq + 1) + "\"";
  for (char c : value) {
    // Each quote in the value is written twice: A=say "hi" becomes A="say ""hi""".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A test build's record of what would have been started.
class LoggingLauncher : public Launcher {
 public:
  explicit LoggingLauncher(std::string path) : path_(std::move(path)) {}
  Status start(const LaunchPlan& plan) override {
    nlohmann::json line{{"file", plan.file.string()}, {"program", plan.program}, {"args", plan.args}};
    // The lock keeps concurrent starts through one launcher from interleaving their lines in the
    // log.
    std::lock_guard<std::mutex> lock(mu_);
    std::ofstream log(path_, std::ios::app);
    log << line.dump() << "\n";
    // The stream is closed before it is checked, so a failed final flush also shows as an error.
    log.close();
    if (!log) return Status::Error("could not write the launch log " + path_);
    return Status::OK();
  }

 private:
  std::mutex mu_;
  std::string path_;
};

#ifdef _WIN32
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return std::wstring();
  // The first call only measures the UTF-16 length; the second fills a buffer of exactly that
  // size.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Utf8(const wchar_t* wide) {
  // With length -1 the count includes the terminating null, hence n - 1 characters are kept; n of
  // 0 or 1 gives an empty string.
  int n = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return std::string();
  std::string out(static_cast<size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, -1, out.data(), n, nullptr, nullptr);
  return out;
}

class ShellExecuteLauncher : public Launcher {
 public:
  Status start(const LaunchPlan& plan) override {
    std::wstring program = plan.program.empty() ? plan.file.wstring() : Wide(plan.program);
    std::wstring parameters = Wide(WindowsParameters(plan));
    HINSTANCE result = ShellExecuteW(nullptr, L"open", program.c_str(),
                                     parameters.empty() ? nullptr : parameters.c_str(), nullptr, SW_SHOW);
    // ShellExecuteW reports success with a value above 32; any value at or below 32 is an error
    // code and goes into the message.
    if (reinterpret_cast<INT_PTR>(result) <= 32)
      return Status::Error("could not start the update installer (error " +
                           std::to_string(reinterpret_cast<INT_PTR>(result)) + ")");
    return Status::OK();
  }
};
#else
// Hands the file to the desktop's default handler for its type (a software centre for a package).
class DesktopLauncher : public Launcher {
 public:
  Status start(const LaunchPlan& plan) override {
    // The default handler takes no arguments, so any plan with a program or arguments (such as an
    // executable's plan) is refused rather than started without them.
    if (!plan.program.empty() || !plan.args.empty())
      return Status::Error("could not start the update installer: this system starts packages only");
    GError* error = nullptr;
    // The local path is turned into a file URI, the form the default-handler lookup needs.
    gchar* uri = g_filename_to_uri(plan.file.c_str(), nullptr, &error);
    if (!uri) return Failure(error);
    gboolean started = g_app_info_launch_default_for_uri(uri, nullptr, &error);
    g_free(uri);
    if (!started) return Failure(error);
    return Status::OK();
  }

 private:
  // Takes over the GError and frees it; a null error still yields a message.
  static Status Failure(GError* error) {
    std::string reason = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return Status::Error("could not start the update installer: " + reason);
  }
};
#endif

}  // namespace

LaunchPlan PlanLaunch(InstallerKind kind, const std::filesystem::path& file, InstallMode mode,
                      const std::vector<std::string>& startArgs, const std::vector<std::string>& extraArgs) {
  LaunchPlan plan;
  plan.file = file;
  switch (kind) {
    case InstallerKind::kExe:
      plan.program = file.string();
      // For example, quiet mode with start argument "--x" gives "/S", "/R", "/UPDATE", "/ARGS",
      // "--x", then the configured arguments; basic UI adds no mode flags.
      if (mode == InstallMode::kPassive) plan.args = {"/P", "/R"};
      if (mode == InstallMode::kQuiet) plan.args = {"/S", "/R"};
      plan.args.push_back("/UPDATE");
      plan.args.push_back("/ARGS");
      plan.args.insert(plan.args.end(), startArgs.begin(), startArgs.end());
      plan.args.insert(plan.args.end(), extraArgs.begin(), extraArgs.end());
      break;
    case InstallerKind::kMsi: {
      plan.program = "msiexec.exe";
      plan.args = {"/i", file.string()};
      // kBasicUi, the remaining mode, maps to "/qb+".
      plan.args.push_back(mode == InstallMode::kPassive ? "/passive" : mode == InstallMode::kQuiet ? "/quiet" : "/qb+");
      plan.args.push_back("/promptrestart");
      plan.args.insert(plan.args.end(), extraArgs.begin(), extraArgs.end());
      plan.args.push_back("AUTOLAUNCHAPP=True");
      std::string launchArgs;
      // All start arguments are joined into one property value, each Windows-quoted;
      // WindowsParameters then quotes that whole property msiexec-style, so {"a b"} ends as
      // LAUNCHAPPARGS="""a b""", and no start arguments give LAUNCHAPPARGS="".
      for (const auto& arg : startArgs) launchArgs += (launchArgs.empty() ? "" : " ") + QuoteWindowsArgument(arg);
      plan.args.push_back("LAUNCHAPPARGS=" + launchArgs);
      break;
    }
    case InstallerKind::kDeb:
    case InstallerKind::kZip:
      break;  // handed over as it is
  }
  return plan;
}

std::string QuoteWindowsArgument(const std::string& arg) {
  // Quoting is only added when needed; an empty argument becomes "" so it is not lost.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    // Backslashes are held back because their meaning depends on whether a quote follows them.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  // For "C:\my dir\" the trailing backslash is doubled, so the closing quote is not read as
  // escaped.
  out.append(backslashes * 2, '\\');  // they precede the closing quote
  return out + "\"";
}

std::string WindowsParameters(const LaunchPlan& plan) {
  // msiexec is recognised by the exact program text PlanLaunch writes.
  const bool msiexec = plan.program == "msiexec.exe";
  std::string out;
  for (const auto& arg : plan.args) {
    if (!out.empty()) out += ' ';
    out += msiexec && IsPropertyArgument(arg) ? QuoteProperty(arg) : QuoteWindowsArgument(arg);
  }
  return out;
}

std::shared_ptr<Launcher> SystemLauncher() {
  // In other builds the environment variable is never read; an empty value is ignored.
  if constexpr (build::kTestBuild) {
    if (const char* log = std::getenv("LUMETRA_TEST_LAUNCH_LOG"); log && *log)
      return std::make_shared<LoggingLauncher>(log);
  }
#ifdef _WIN32
  return std::make_shared<ShellExecuteLauncher>();
#else
  return std::make_shared<DesktopLauncher>();
#endif
}

std::vector<std::string> ProgramStartArguments() {
  std::vector<std::string> args;
#ifdef _WIN32
  int count = 0;
  // The command line is split the way Windows programs read it; entry 0 is this program and is
  // skipped, and the array is freed with LocalFree.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return args;
  for (int i = 1; i < count; ++i) args.push_back(Utf8(argv[i]));
  LocalFree(argv);
#endif
  return args;
}

}  // namespace lumetra::shell::updater
