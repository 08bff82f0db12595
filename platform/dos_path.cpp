// DOS path splitting, joining and upper-casing.
#include "platform/dos_path.h"

#include <algorithm>
#include <cstdint>

namespace kx {

namespace {

// Puts `text` into `out`, cut to `max` characters; flags `overflow` when it was cut.
void put_piece(std::string& out, std::string_view text, size_t max, bool& overflow) {
  if (text.size() > max) {
    overflow = true;
    text = text.substr(0, max);
  }
  out.assign(text);
}

}  // namespace

// "C:\DATA\LIST.TXT" gives "C:", "\DATA\", "LIST" and ".TXT". A path that is empty or all blanks
// gives four empty pieces without overflow.
DosPath split_dos_path(std::string_view path, bool cut) {
  DosPath p;
  size_t start = path.find_first_not_of(' ');
  if (start == std::string_view::npos) return p;
  path.remove_prefix(start);

  if (path.size() >= 2 && path[1] == ':') {
    p.drive.assign(path.substr(0, 2));
    path.remove_prefix(2);
  }

  size_t last_sep = std::string_view::npos;
  // The test comes before the decrement, so the unsigned index reaches 0 and stops without
  // wrapping.
  for (size_t i = path.size(); i-- > 0;) {
    if (is_dos_separator(path[i])) {
      last_sep = i;
      break;
    }
  }
  std::string_view dir =
      last_sep == std::string_view::npos ? std::string_view{} : path.substr(0, last_sep + 1);
  std::string_view last = path.substr(dir.size());
  // Left to the dot search below, ".." would split into the name "." and the extension ".". Here
  // the directory takes the whole rest, so "A\.." ends without a separator.
  if (last == "." || last == "..") {
    dir = path;
    last = {};
  }
  // Without cut the limit is the directory's own length, so it can't overflow; name and extension
  // are still cut and flagged.
  put_piece(p.dir, dir, cut ? kDosDirField - 1 : dir.size(), p.overflow);

  // The last dot counts: "A.B.TXT" has the name "A.B", and ".TXT" has an empty name.
  size_t dot = last.rfind('.');
  std::string_view name = dot == std::string_view::npos ? last : last.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view{} : last.substr(dot);
  put_piece(p.name, name, kDosNameField - 1, p.overflow);
  put_piece(p.ext, ext, kDosExtField - 1, p.overflow);
  return p;
}

std::string join_dos_path(std::string_view drive, std::string_view dir) {
  std::string out;
  if (!drive.empty()) {
    out += drive[0];
    out += ':';
  }
  out += dir;
  if (!dir.empty() && dir.back() != '\\') out += '\\';
  return out;
}

std::optional<std::string> output_file_path(std::string_view drive, std::string_view dir,
                                            std::string_view base, std::string_view ext,
                                            size_t max) {
  std::string out = join_output_path(drive, dir, base, ext);
  // Measured after the base name was cut to 8 characters, so a long base alone does not cause a
  // refusal; exactly max characters still pass.
  if (out.size() > max) return std::nullopt;
  return out;
}

std::string join_output_path(std::string_view drive, std::string_view dir, std::string_view base,
                             std::string_view ext) {
  std::string out;
  if (!drive.empty()) {
    out += drive[0];
    out += ':';
  }
  out += dir;
  // An empty directory gets no backslash, which would turn the drive-relative "C:LIST.TXT" into a
  // path from the root.
  if (!dir.empty() && !is_dos_separator(dir.back())) out += '\\';
  out += base.substr(0, kDosBaseNameMax);
  // The dot is added here, so ext comes without one, unlike the ext piece of split_dos_path, which
  // includes it.
  out += '.';
  out += ext;
  return out;
}

std::string dos_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = dos_upper(c);
  return out;
}

bool dos_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (dos_upper(a[i]) != dos_upper(b[i])) return false;
  }
  return true;
}

std::string new_file_name(std::string_view name, NewName naming) {
  if (naming == NewName::kAsGiven) return std::string(name);
  // Upper case is the old system's for ASCII names; a name with other letters is taken as it
  // is, since upper-casing its ASCII letters alone would make "MüLLER" of "Müller".
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<uint8_t>(c) >= 0x80; }))
    return std::string(name);
  const size_t dot = name.rfind('.');
  // A leading dot leaves no base name to treat apart, so ".cfg" becomes ".CFG" even with
  // kExtensionAsGiven.
  if (naming == NewName::kUpperCase || dot == std::string_view::npos || dot == 0) {
    return dos_upper(name);
  }
  // "list.html" becomes "LIST.html".
  return dos_upper(name.substr(0, dot)) + std::string(name.substr(dot));
}

}  // namespace kx
