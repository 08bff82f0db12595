// Parsing of the extended command line into Options; see driver/options.h for the rules.
#include "driver/options.h"

#include <string_view>

#include "platform/host_names.h"

namespace kx {

namespace {

bool starts_with_ci(std::string_view s, char dash, char letter) {
  return s.size() >= 2 && s[0] == dash && (s[1] == letter || s[1] == letter - 'a' + 'A');
}

// A DOS-style option the classic parsing knows: "-g..." or "-p..." in either case.
bool is_dos_option(std::string_view arg) {
  return starts_with_ci(arg, '-', 'g') || starts_with_ci(arg, '-', 'p');
}

bool is_bare_p(std::string_view arg) {
  return arg == "-p" || arg == "-P";
}

// True when the last component of `arg` has the extension ".DTF" in any case: a database file.
bool names_database(std::string_view arg) {
  const size_t sep = arg.find_last_of("\\/:");
  const std::string_view last = sep == std::string_view::npos ? arg : arg.substr(sep + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos || last.size() - dot != 4) return false;
  for (size_t i = 0; i < 3; ++i) {
    const char c = last[dot + 1 + i];
    if ((c | 0x20) != "dtf"[i]) return false;
  }
  return true;
}

// "-p DIR" as two arguments: a bare "-p" takes the next argument as its directory when that is
// no option and no database file ("-p" followed by "CUST.DTF" keeps the classic root) and "--"
// does not stand between them. The pair becomes the one argument "-pDIR" of the classic
// parsing. `names_from` (the index of the first argument after "--") follows the arguments.
void join_p_directories(std::vector<std::string>& dos_args, size_t& names_from) {
  std::vector<std::string> joined;
  joined.reserve(dos_args.size());
  size_t joined_names_from = std::string::npos;
  for (size_t i = 0; i < dos_args.size(); ++i) {
    if (i == names_from) joined_names_from = joined.size();
    const std::string& a = dos_args[i];
    if (is_bare_p(a) && i + 1 < dos_args.size() && i + 1 != names_from) {
      const std::string& next = dos_args[i + 1];
      if (!next.empty() && next[0] != '-' && !names_database(next)) {
        joined.push_back(a + next);
        ++i;
        continue;
      }
    }
    joined.push_back(a);
  }
  dos_args = std::move(joined);
  names_from = joined_names_from;
}

Options usage_error(Options o, std::string message, std::ostream& err) {
  o.action = Options::Action::kUsageError;
  o.error = std::move(message);
  err << "kalderix: " << o.error << "\n";
  print_short_usage(err);
  return o;
}

}  // namespace

int16_t Options::mode() const {
  const int steps = int{runs_design()} + int{runs_programming()} + int{runs_data()};
  if (steps == 3) return kAll;
  if (steps != 1) return 0;
  if (runs_data()) return kData;
  return runs_design() ? kDesign : kProgram;
}

Options parse_options(const std::vector<std::string>& args, std::ostream& err) {
  Options o;
  // --help (or -h) and --version win wherever they stand, before "--" only (after it they are
  // names).
  bool version = false;
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      o.action = Options::Action::kHelp;
      return o;
    }
    if (a == "--version") version = true;
  }
  if (version) {
    o.action = Options::Action::kVersion;
    return o;
  }

  std::string first_error;
  bool needs_batch = false;
  std::string needs_batch_name;
  bool options_ended = false;
  bool skipped_max_given = false;
  size_t names_from = std::string::npos;  // dos_args index of the first argument after "--"
  for (size_t at = 0; at < args.size(); ++at) {
    const std::string& a = args[at];
    if (options_ended || a.size() < 2 || a[0] != '-' || a[1] != '-') {
      o.dos_args.push_back(a);
      continue;
    }
    if (a == "--") {
      options_ended = true;
      names_from = o.dos_args.size();
      continue;
    }
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq);
    // The value of an option that takes one: after '=', else the next argument (not "--").
    const auto value = [&]() -> std::string {
      if (eq != std::string::npos) return a.substr(eq + 1);
      if (at + 1 < args.size() && args[at + 1] != "--") return args[++at];
      return "";
    };
    bool known = true;
    if (name == "--batch") {
      o.batch = true;
    } else if (name == "--data") {
      o.data = true;
    } else if (name == "--design") {
      o.design = true;
    } else if (name == "--programming") {
      o.programming = true;
    } else if (name == "--quiet") {
      o.quiet = true;
    } else if (name == "--force") {
      o.force = true;
    } else if (name == "--dry-run") {
      o.dry_run = true;
    } else if (name == "--json") {
      o.json = true;
    } else if (name == "--utf8") {
      o.out.utf8 = true;
    } else if (name == "--csv") {
      o.out.csv = true;
    } else if (name == "--no-header") {
      o.out.header = false;
    } else if (name == "--realign") {
      o.out.realign = true;
    } else if (name == "--output-dir") {
      // "--output-dir DIR" or "--output-dir=DIR": the classic "-pDIR".
      const std::string dir = value();
      if (dir.empty() && first_error.empty()) first_error = "option --output-dir needs a directory";
      if (!dir.empty()) o.dos_args.push_back("-p" + dir);
      continue;
    } else if (name == "--sqlite") {
      // "--sqlite FILE" or "--sqlite=FILE".
      o.out.sqlite = value();
      if (o.out.sqlite.empty() && first_error.empty()) {
        first_error = "option --sqlite needs a file name";
      }
      continue;
    } else if (name == "--threads") {
      // "--threads N" or "--threads=N", N from 1 to kMaxThreads.
      const std::string n = value();
      const bool digits =
          !n.empty() && n.size() <= 4 && n.find_first_not_of("0123456789") == std::string::npos;
      const int count = digits ? std::stoi(n) : 0;
      if (count >= 1 && count <= kMaxThreads) {
        o.out.threads = count;
        o.threads_given = true;
      } else if (first_error.empty()) {
        first_error = "option --threads needs a number from 1 to " + std::to_string(kMaxThreads);
      }
      continue;
    } else if (name == "--repair") {
      o.out.repair = true;
    } else if (name == "--skipped-max") {
      // "--skipped-max MIB" or "--skipped-max=MIB": the skipped bytes the database keeps.
      const std::string mib = value();
      const bool digits = !mib.empty() && mib.size() <= 7 &&
                          mib.find_first_not_of("0123456789") == std::string::npos;
      skipped_max_given = true;
      if (digits) {
        o.out.skipped_bytes = std::stoll(mib) << 20;
      } else if (first_error.empty()) {
        first_error = "option --skipped-max needs a size in MiB (0 to 9999999)";
      }
      continue;
    } else if (name == "--offsets") {
      o.out.offsets = true;
    } else if (name == "--map") {
      // "--map FILE" or "--map=FILE".
      o.map_file = value();
      if (o.map_file.empty() && first_error.empty()) {
        first_error = "option --map needs a file name";
      }
      continue;
    } else if (name == "--help" || name == "--version") {
      // Only reached with a value ("--help=x"): the plain forms have returned above.
    } else {
      known = false;
    }
    if (first_error.empty()) {
      if (!known) {
        first_error = "unknown option " + name;
      } else if (eq != std::string::npos) {
        first_error = "option " + name + " takes no value";
      }
    }
    const bool batch_only = name == "--data" || name == "--design" || name == "--programming" ||
                            name == "--json" || name == "--quiet" || name == "--force" ||
                            name == "--dry-run";
    if (batch_only && !needs_batch) {
      needs_batch = true;
      needs_batch_name = name;
    }
  }
  if (first_error.empty() && o.out.realign && !o.out.csv && o.out.sqlite.empty()) {
    first_error = "option --realign needs --csv or --sqlite";
  }
  if (first_error.empty() && !o.out.header && !o.out.csv) {
    first_error = "option --no-header needs --csv";
  }
  if (first_error.empty() && skipped_max_given && o.out.sqlite.empty()) {
    first_error = "option --skipped-max needs --sqlite";
  }
  if (first_error.empty() && o.out.offsets && !o.out.csv) {
    first_error = "option --offsets needs --csv";
  }
  join_p_directories(o.dos_args, names_from);
  // Names on the command line are host text (UTF-8); inside, the program's names are code page
  // 437, which the file services turn back into the host's spelling.
  for (std::string& a : o.dos_args) a = name_from_host(a);
  if (!first_error.empty()) return usage_error(std::move(o), first_error, err);
  if (needs_batch && !o.batch) {
    return usage_error(std::move(o), "option " + needs_batch_name + " needs --batch", err);
  }
  if (!o.batch) return o;

  // Batch: every argument that is not an option is a database file.
  std::string destination;  // the first -p (or --output-dir): a second one is a mistake
  for (size_t i = 0; i < o.dos_args.size(); ++i) {
    const std::string& a = o.dos_args[i];
    if (is_bare_p(a)) {
      return usage_error(std::move(o), "option -p needs a directory: -pDIR or -p DIR", err);
    }
    if (a.size() >= 2 && a[0] == '-') {
      if (starts_with_ci(a, '-', 'p')) {
        if (!destination.empty()) {
          return usage_error(std::move(o),
                             "more than one output directory (" + name_to_host(destination) +
                                 " and " + name_to_host(a.substr(2)) +
                                 "): give -p or --output-dir once",
                             err);
        }
        destination = a.substr(2);
      }
      if (is_dos_option(a)) continue;
      // After "--" an argument starting with '-' is a file name; before it, a mistake.
      if (i < names_from) return usage_error(std::move(o), "unknown option " + a, err);
    }
    if (o.database.empty()) o.database = a;
    o.databases.push_back(a);
  }
  if (o.database.empty()) {
    return usage_error(std::move(o), "--batch needs a database file", err);
  }
  return o;
}

Options parse_options(int argc, const char* const* argv, std::ostream& err) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  return parse_options(args, err);
}

std::optional<int> early_exit(const Options& options, std::ostream& out) {
  switch (options.action) {
    case Options::Action::kHelp:
      print_help(out);
      return kExitOk;
    case Options::Action::kVersion:
      print_version(out);
      return kExitOk;
    case Options::Action::kUsageError:
      return kExitUsage;
    case Options::Action::kRun:
      break;
  }
  return std::nullopt;
}

}  // namespace kx
