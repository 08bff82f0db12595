// Salvage output names in a destination directory.
#include "driver/destination.h"

#include "platform/dos_path.h"
#include "platform/host_files.h"

namespace kx {

namespace {

bool digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The name without the working suffix, when it has one.
std::string_view final_name(std::string_view name) {
  if (name.size() > kUnfinishedSuffix.size() &&
      dos_equal_nocase(name.substr(name.size() - kUnfinishedSuffix.size()), kUnfinishedSuffix)) {
    name.remove_suffix(kUnfinishedSuffix.size());
  }
  return name;
}

constexpr size_t kBaseMax = 8;

}  // namespace

bool is_record_file_name(std::string_view name) {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view base = name.substr(0, dot), ext = name.substr(dot + 1);
  if (!dos_equal_nocase(ext, "STR") && !dos_equal_nocase(ext, "CSV")) return false;
  if (base.size() > kBaseMax) return false;
  if (digits(base)) return true;
  // GgggFnn: a generation (0-255) and a field count; the cut at 8 characters may shorten the
  // count but always leaves a digit of it.
  if (base.size() < 4 || dos_upper(base[0]) != 'G') return false;
  const size_t f = base.find_first_of("fF", 1);
  return f != std::string_view::npos && f <= 4 && digits(base.substr(1, f - 1)) &&
         digits(base.substr(f + 1));
}

bool is_salvage_output_name(std::string_view name) {
  return run_can_write(name, {.design = true, .programming = true, .data = true});
}

bool run_can_write(std::string_view name, const OutputSteps& steps) {
  const std::string_view final = final_name(name);
  return (steps.design && dos_equal_nocase(final, "DESIGN.ASC")) ||
         (steps.programming && dos_equal_nocase(final, "PROGRAM.ASC")) ||
         (steps.data && is_record_file_name(final));
}

std::vector<std::string> names_a_run_can_write(const std::vector<std::string>& names,
                                               const OutputSteps& steps) {
  std::vector<std::string> out;
  for (const std::string& n : names) {
    if (run_can_write(n, steps)) out.push_back(n);
  }
  return out;
}

}  // namespace kx
