// The start-up routine: assembles the shell from the configuration and services and runs it.
#pragma once

namespace lumetra {

// Returns the process exit code; does not return while the program works.
int run(int argc, char** argv);

}  // namespace lumetra
