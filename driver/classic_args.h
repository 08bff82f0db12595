// The command line: the "-g" and "-p" options and the limits of the path texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kx {

// True when an argument starts with "-g" or "-G" ("-gc" included): file names carry generations.
bool gen_option(const std::vector<std::string>& args);

// The output destination of the first argument starting with "-p" or "-P": the rest of it
// upper-cased with a backslash appended unless it ends in one ("-p" alone gives "\"), split into
// drive and directory.
struct OutputDir {
  std::string output_filename;
  std::string drive;
  std::string dir;
  bool operator==(const OutputDir&) const = default;
};
// `cut`: the directory is cut to the 65 characters of its path text (the full screen, whose
// arguments check_args has passed); false: kept whole (batch takes host paths of any length).
std::optional<OutputDir> p_option(const std::vector<std::string>& args, bool cut = true);

// The text after the first argument starting with "-p" or "-P", as typed; nullopt when there is
// none.
std::optional<std::string> p_argument(const std::vector<std::string>& args);

// The database file named on the command line, upper-cased, with its drive and directory.
struct SourceName {
  std::string name_ptr;
  std::string drive;
  std::string dir;
};
SourceName source_name(const std::string& arg, bool cut = true);

// An argument the path texts cannot hold whole: the database name (79 characters, its
// directory 65) or the "-p" destination (79, its directory 65). Empty when every argument fits;
// otherwise a message saying which argument and why. Nothing is ever cut.
std::string check_args(const std::vector<std::string>& args);

}  // namespace kx
