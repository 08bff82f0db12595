// DOS path texts: splitting into drive, directory, name and extension, joining, upper-casing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kx {

// Field sizes of the pieces of a split path, terminator included.
inline constexpr size_t kDosDriveField = 3;  // "C:"
inline constexpr size_t kDosDirField = 66;   // up to 65 characters, ending in a separator
inline constexpr size_t kDosNameField = 9;   // up to 8 characters
inline constexpr size_t kDosExtField = 5;    // the dot and up to 3 characters
// Longest full path text the program keeps (an 80-byte buffer with its terminator).
inline constexpr size_t kDosPathMax = 79;
// Longest base name of a file.
inline constexpr size_t kDosBaseNameMax = 8;
inline constexpr size_t kBaseNameMax = kDosBaseNameMax;

// The four pieces of a path. When a piece was longer than its field it is cut to the field's
// length and `overflow` is set, so a caller can refuse the path instead of using a cut piece.
struct DosPath {
  std::string drive;  // "C:" or empty
  std::string dir;    // everything up to and including the last '\' or '/', or empty
  std::string name;   // up to the last dot of the last component
  std::string ext;    // the last dot and what follows, or empty
  bool overflow = false;
  bool operator==(const DosPath&) const = default;
};

// Splits `path`: leading blanks are skipped; the drive is the first two characters when the
// second is a colon; '\' and '/' both separate; a last component "." or ".." belongs to the
// directory. Characters are kept as given (no case change, '/' stays '/'). With `cut` the
// directory is cut to its field (65 characters, overflow set); without, it is kept whole.
DosPath split_dos_path(std::string_view path, bool cut = true);

// The drive's letter and a colon (when `drive` is not empty), then `dir` with a backslash added
// when it is not empty and does not already end in one.
std::string join_dos_path(std::string_view drive, std::string_view dir);

// The full name of an output file: the drive's letter and colon when set, the directory with a
// backslash added unless it ends in '\' or '/', the base name cut to 8 characters, a dot and the
// extension. The one place output names are joined.
std::string join_output_path(std::string_view drive, std::string_view dir, std::string_view base,
                             std::string_view ext);
// The same, or nullopt when the result would be longer than `max` (the DOS limit by default).
std::optional<std::string> output_file_path(std::string_view drive, std::string_view dir,
                                            std::string_view base, std::string_view ext,
                                            size_t max = kDosPathMax);

// Upper-cases the ASCII letters a-z; every other byte stays as it is.
std::string dos_upper(std::string_view text);
inline char dos_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// True when two texts are equal, ignoring the case of ASCII letters only.
bool dos_equal_nocase(std::string_view a, std::string_view b);

inline bool is_dos_separator(char c) {
  return c == '\\' || c == '/';
}

// How a file that does not exist yet is named on the host: upper case, as the old system stored
// names; with the base name upper case and the extension as the caller wrote it (for a format
// whose readers expect its extension in lower case); or exactly as the caller wrote it (a name
// the user gave as a host path, a folder the program makes).
enum class NewName { kUpperCase, kExtensionAsGiven, kAsGiven };

// The name a new file called `name` (host text) gets on the host; a name with any byte outside
// ASCII is kept as it is.
std::string new_file_name(std::string_view name, NewName naming);

}  // namespace kx
