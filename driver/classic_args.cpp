// The command line: "-g", "-p" and the limits of the path texts.
#include "driver/classic_args.h"

#include "extract/run.h"
#include "platform/dos_path.h"

namespace kx {

namespace {

// Only the argument's letter is folded, so callers must pass `letter` in upper case. The size test
// also makes the later substr(2) calls valid for an argument that passed here.
bool starts_with_option(const std::string& arg, char letter) {
  return arg.size() >= 2 && arg[0] == '-' && dos_upper(arg[1]) == letter;
}

// Needs an argument that starts_with_option has accepted. For example, "-pc:\out" becomes
// "C:\OUT\", and "-pc:\out\" gives the same text.
std::string p_text(const std::string& arg) {
  std::string text = dos_upper(std::string_view(arg).substr(2));
  if (text.empty() || text.back() != '\\') text += '\\';
  return text;
}

// Length of the directory part of a path (after a drive), up to and including the last separator.
size_t dir_length(std::string_view path) {
  // Leading spaces are not counted, and a path of nothing but spaces has length 0.
  size_t start = path.find_first_not_of(' ');
  if (start == std::string_view::npos) return 0;
  path.remove_prefix(start);
  // The drive is not counted either: "C:\DATA\X.DB" is measured as "\DATA\X.DB", whose last
  // separator is at index 5, giving 6.
  if (path.size() >= 2 && path[1] == ':') path.remove_prefix(2);
  size_t last = path.find_last_of("\\/");
  size_t len = last == std::string_view::npos ? 0 : last + 1;
  std::string_view rest = path.substr(len);
  // A last part of "." or ".." names a directory, not a file, so the whole path counts: "A\.."
  // gives 4, not 2.
  if (rest == "." || rest == "..") len = path.size();
  return len;
}

}  // namespace

bool gen_option(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (starts_with_option(a, 'G')) return true;
  }
  return false;
}

std::optional<OutputDir> p_option(const std::vector<std::string>& args, bool cut) {
  for (const std::string& a : args) {
    if (!starts_with_option(a, 'P')) continue;
    OutputDir out;
    out.output_filename = p_text(a);
    DosPath parts = split_dos_path(out.output_filename, cut);
    out.drive = parts.drive;
    out.dir = parts.dir;
    return out;
  }
  return std::nullopt;
}

// Unlike p_option, this neither changes case nor adds a backslash, so "-p" alone gives an empty
// string, which differs from nullopt.
std::optional<std::string> p_argument(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (starts_with_option(a, 'P')) return a.substr(2);
  }
  return std::nullopt;
}

SourceName source_name(const std::string& arg, bool cut) {
  SourceName s;
  s.name_ptr = dos_upper(arg);
  DosPath parts = split_dos_path(s.name_ptr, cut);
  s.drive = parts.drive;
  s.dir = parts.dir;
  return s;
}

std::string check_args(const std::vector<std::string>& args) {
  // Only the first argument can be the database name; when an option stands there, the name checks
  // are skipped.
  if (!args.empty() && !starts_with_option(args[0], 'G') && !starts_with_option(args[0], 'P')) {
    const std::string& a = args[0];
    if (a.size() > kNamePtrMax)
      return "the database file name is longer than " + std::to_string(kNamePtrMax) +
             " characters: " + a +
             " (change to its directory and give a relative path, or use --batch)";
    if (dir_length(a) > kDirMax)
      return "the directory of the database file is longer than " + std::to_string(kDirMax) +
             " characters: " + a +
             " (change to that directory and give the file name alone, or use --batch)";
  }
  for (const std::string& a : args) {
    if (!starts_with_option(a, 'P')) continue;
    // The limits are tested on the completed text, because an added backslash takes up room too.
    const std::string text = p_text(a);
    if (text.size() > kOutputFilenameMax)
      return "the output directory of -p is longer than " + std::to_string(kOutputFilenameMax) +
             " characters: " + a;
    // The text is longer than the argument without its "-p" only when p_text added a backslash.
    // With a limit of 65, a backslash and 64 letters typed without a closing one measure 66 and
    // are reported as 65.
    if (dir_length(text) > kDirMax) {
      // Counted as typed: the backslash the program adds to a directory takes one place.
      const size_t typed = dir_length(text) - (text.size() > a.size() - 2 ? 1 : 0);
      return "the output directory of -p has " + std::to_string(typed) +
             " characters without its drive; at most " + std::to_string(kDirMax - 1) + " fit (" +
             std::to_string(kDirMax) + " when it ends in a backslash): " + a +
             " (change to a directory near it and give a relative path)";
    }
    break;  // later -p arguments are ignored
  }
  return {};
}

}  // namespace kx
