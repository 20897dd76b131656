// The platform layer's one entry: build the shell from the builder and context, run its event loop.
#pragma once

#include <string>

#include "config/shell_config.h"
#include "shell/core/shell_builder.h"

namespace lumetra::shell {

struct PlatformOptions {
  bool automation = false;  // accept a WebDriver session (test build with --automation only)
};

// Returns the process exit code: the event loop's (0 when the window was closed) or 101 after a fatal
// error, which has then been written to the error stream.
int BuildAndRunShell(ShellBuilder builder, ShellContext context, const PlatformOptions& options);

}  // namespace lumetra::shell
