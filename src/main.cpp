/*
 * Program entry point; returns whatever exit code lumetra::run produces.
 */
#include "src/lib.h"

int main(int argc, char** argv) { return lumetra::run(argc, argv); }
