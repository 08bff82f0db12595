// The programs the tests read outputs back with, found on PATH as a user's shell finds them. A
// test whose reader is missing skips and says what to install, never fails for it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace kx::test {

// Every executable `name` in the directories of PATH, in PATH's order, as full paths.
inline std::vector<std::string> all_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  std::vector<std::string> found;
  std::error_code ec;
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::filesystem::path candidate =
        std::filesystem::path(end > start ? dirs.substr(start, end - start) : ".") / name;
    const auto perms = std::filesystem::status(candidate, ec).permissions();
    if (std::filesystem::is_regular_file(candidate, ec) &&
        (perms & std::filesystem::perms::others_exec) != std::filesystem::perms::none) {
      found.push_back(candidate.string());
    }
    start = end + 1;
  }
  return found;
}

// The first executable `name` on PATH; "" when there is none.
inline std::string on_path(const std::string& name) {
  const std::vector<std::string> found = all_on_path(name);
  return found.empty() ? "" : found.front();
}

// The first python3 on PATH that imports `module` (a pyenv shim without it may come before
// Debian's own python3, which python3-pandas serves); "" when none does.
inline std::string python_with(const std::string& module) {
  for (const std::string& python : all_on_path("python3")) {
    const std::string cmd = "'" + python + "' -c 'import " + module + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) return python;
  }
  return "";
}

// What a test that skips for want of its reader says.
inline std::string missing_reader(const std::string& reader, const std::string& debian_package) {
  return reader + " is not there: install it to run this test (on Debian: apt-get install " +
         debian_package + ")";
}

}  // namespace kx::test
