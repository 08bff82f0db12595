// The command line of the test-database tools: a fixed number of path operands and --help.
#pragma once

#include <cstdio>
#include <cstring>

namespace kx::testdb {

// Returns -1 when `argv` holds exactly `operands` paths and nothing that looks like an option;
// otherwise prints `usage` (to standard output for -h or --help, else to standard error) and
// returns the exit status: 0 when help was asked for, 2 otherwise. So "--help" is never taken
// for the name of a file to write.
inline int check_tool_args(int argc, char** argv, int operands, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("usage: %s\n", usage);
      return 0;
    }
  }
  bool ok = argc == operands + 1;
  for (int i = 1; ok && i < argc; ++i) ok = argv[i][0] != '-' || argv[i][1] == '\0';
  if (ok) return -1;
  std::fprintf(stderr, "usage: %s\n", usage);
  return 2;
}

}  // namespace kx::testdb
