// The output plan: made from the command line, checked against itself and against the disk.
#include "driver/output_plan.h"

#include <cerrno>
#include <cstring>

#include "driver/classic_args.h"
#include "driver/destination.h"
#include "platform/dos_path.h"
#include "platform/host_files.h"
#include "platform/host_names.h"

namespace kx {

namespace {

std::string folded(std::string_view path) {
  return dos_upper(path);
}

// The folder of a file path (up to its last '\') and its name.
std::pair<std::string, std::string> split_last(const std::string& path) {
  const size_t sep = path.rfind('\\');
  return {path.substr(0, sep + 1), path.substr(sep + 1)};
}

// The name of a database file without its directory and extension: its own output folder.
std::string folder_name(const std::string& database) {
  const size_t sep = database.find_last_of("\\/:");
  std::string name = sep == std::string::npos ? database : database.substr(sep + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

// `dir` as messages name it, with `name` after it.
std::string in_shown_dir(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/' || dir.back() == '\\') return dir + name;
  const bool backslashes =
      dir.find('\\') != std::string::npos && dir.find('/') == std::string::npos;
  return dir + (backslashes ? "\\" : "/") + name;
}

// A host path inside the folder given as text (`dir` as typed, "" for the current directory).
std::string host_in_dir(const std::string& dir, const std::string& host_path) {
  if (!host_path.empty() && host_path[0] == '/') return host_path;
  return in_shown_dir(name_to_host(dir), host_path);
}

const char* what(PlannedKind kind) {
  switch (kind) {
    case PlannedKind::kRecordFiles:
      return "a record file";
    case PlannedKind::kDesign:
      return "DESIGN.ASC";
    case PlannedKind::kProgramming:
      return "PROGRAM.ASC";
    case PlannedKind::kMap:
      return "the damage map (--map)";
    case PlannedKind::kSqlite:
      return "the SQLite database (--sqlite)";
  }
  return "";
}

// True when the file `file` takes a name of `other` (its fixed name, or for record files every
// record file name in its folder), working names included.
bool one_file(const std::string& file, const PlannedOutput& other) {
  const std::string a = folded(file);
  if (other.kind == PlannedKind::kRecordFiles) {
    const auto [dir, name] = split_last(a);
    return dir == folded(other.path) && run_can_write(name, {.data = true});
  }
  const std::string b = folded(other.path);
  const std::string suffix = dos_upper(kUnfinishedSuffix);
  return a == b || a == b + suffix || a + suffix == b;
}

std::string clash_line(const PlannedOutput& a, const std::string& a_db, const PlannedOutput& b,
                       const std::string& b_db) {
  // The names the user would recognise: the file that falls on the record files, or both.
  std::string names;
  if (a.kind == PlannedKind::kRecordFiles) {
    names = b.shown;
  } else if (b.kind == PlannedKind::kRecordFiles || a.shown == b.shown) {
    names = a.shown;
  } else {
    names = a.shown + " and " + b.shown;
  }
  std::string line = names + ": " + what(a.kind) + " of " + a_db + " and " + what(b.kind);
  if (b_db != a_db) line += " of " + b_db;
  // Said when the two meet by a working name only (m.svg and M.SVG.UNFINISHED).
  const bool working = a.kind != PlannedKind::kRecordFiles && b.kind != PlannedKind::kRecordFiles
                           ? folded(a.path) != folded(b.path)
                           : folded(names).ends_with(folded(kUnfinishedSuffix));
  return line +
         (working ? " would be one file (one's working name ends in .UNFINISHED)"
                  : " would be one file") +
         "; give one of them another name";
}

}  // namespace

std::string absolute_dos_path(std::string_view path, std::string_view cwd) {
  std::string drive = "C:";
  std::string_view rest = path;
  if (rest.size() >= 2 && rest[1] == ':') {
    drive = dos_upper(rest.substr(0, 2));
    rest.remove_prefix(2);
  }
  std::vector<std::string> parts;
  const auto add = [&parts](std::string_view text) {
    size_t at = 0;
    while (at <= text.size()) {
      size_t end = text.find_first_of("\\/", at);
      if (end == std::string_view::npos) end = text.size();
      const std::string_view part = text.substr(at, end - at);
      if (part == "..") {
        if (!parts.empty()) parts.pop_back();
      } else if (!part.empty() && part != ".") {
        parts.emplace_back(part);
      }
      at = end + 1;
    }
  };
  if (rest.empty() || !is_dos_separator(rest[0])) {
    std::string_view base = cwd;
    if (base.size() >= 2 && base[1] == ':') base.remove_prefix(2);
    add(base);
  }
  add(rest);
  std::string out = drive + "\\";
  for (size_t i = 0; i < parts.size(); ++i) out += (i == 0 ? "" : "\\") + parts[i];
  const bool folder =
      !rest.empty() && (is_dos_separator(rest.back()) || rest == "." || rest.ends_with("\\.") ||
                        rest.ends_with("/.") || rest == ".." || rest.ends_with(".."));
  if ((folder || rest.empty()) && out.back() != '\\') out += '\\';
  return out;
}

OutputPlan make_output_plan(const Options& o, std::string_view cwd) {
  OutputPlan plan;
  const std::optional<std::string> p = p_argument(o.dos_args);
  const bool several = o.databases.size() > 1;
  std::vector<std::string> taken;  // folder names given so far, folded
  if (o.databases.empty()) {
    // The full screen without a database: it and its folder are chosen on the screen, the
    // --sqlite and --map files are known.
    PlannedDatabase d;
    d.sqlite = o.out.sqlite;
    d.map = o.map_file;
    if (!d.sqlite.empty()) {
      plan.outputs.push_back(
          {PlannedKind::kSqlite, 0, absolute_dos_path(name_from_host(d.sqlite), cwd), d.sqlite});
    }
    if (!d.map.empty()) {
      plan.outputs.push_back(
          {PlannedKind::kMap, 0, absolute_dos_path(name_from_host(d.map), cwd), d.map});
    }
    plan.databases.push_back(std::move(d));
    return plan;
  }
  for (const std::string& database : o.databases) {
    PlannedDatabase d;
    d.argument = database;
    d.path = absolute_dos_path(database, cwd);
    if (several) {
      const std::string base = folder_name(database);
      std::string name = base;
      for (int k = 2; std::find(taken.begin(), taken.end(), folded(name)) != taken.end(); ++k) {
        name = base + "-" + std::to_string(k);
      }
      taken.push_back(folded(name));
      std::string dir = p.value_or("");
      if (!dir.empty() && !is_dos_separator(dir.back())) dir += '/';
      d.dos_dir = dir + name;
      d.shown_dir = name_to_host(d.dos_dir);
    } else if (p) {
      d.dos_dir = *p;
      d.shown_dir = name_to_host(*p);
      while (d.shown_dir.size() > 1 && is_dos_separator(d.shown_dir.back())) {
        d.shown_dir.pop_back();
      }
    } else {
      const std::string typed = name_to_host(database);
      const size_t sep = typed.find_last_of("\\/");
      d.shown_dir = sep == std::string::npos ? "" : typed.substr(0, sep == 0 ? 1 : sep);
    }
    const std::string folder_text =
        p || several ? d.dos_dir : split_last(absolute_dos_path(database, cwd)).first;
    d.folder = absolute_dos_path(folder_text + (folder_text.empty() ? "." : "\\"), cwd);
    if (!o.out.sqlite.empty()) {
      d.sqlite = several ? host_in_dir(d.dos_dir, o.out.sqlite) : o.out.sqlite;
    }
    if (!o.map_file.empty()) d.map = several ? host_in_dir(d.dos_dir, o.map_file) : o.map_file;

    const size_t index = plan.databases.size();
    const auto fixed = [&](PlannedKind kind, const char* name) {
      plan.outputs.push_back({kind, index, d.folder + name, in_shown_dir(d.shown_dir, name)});
    };
    if (o.runs_design()) fixed(PlannedKind::kDesign, "DESIGN.ASC");
    if (o.runs_programming()) fixed(PlannedKind::kProgramming, "PROGRAM.ASC");
    if (o.runs_data()) {
      plan.outputs.push_back({PlannedKind::kRecordFiles, index, d.folder, d.shown_dir});
      if (!d.sqlite.empty()) {
        plan.outputs.push_back({PlannedKind::kSqlite, index,
                                absolute_dos_path(name_from_host(d.sqlite), cwd), d.sqlite});
      }
    }
    if (!d.map.empty()) {
      plan.outputs.push_back(
          {PlannedKind::kMap, index, absolute_dos_path(name_from_host(d.map), cwd), d.map});
    }
    plan.databases.push_back(std::move(d));
  }
  return plan;
}

std::vector<std::string> plan_clashes(const OutputPlan& plan) {
  std::vector<std::string> lines;
  const auto db = [&plan](size_t i) {
    const std::string& name = plan.databases[i].argument;
    return name.empty() ? std::string("this run") : name_to_host(name);
  };
  for (size_t i = 0; i < plan.outputs.size(); ++i) {
    const PlannedOutput& a = plan.outputs[i];
    for (size_t j = i + 1; j < plan.outputs.size(); ++j) {
      const PlannedOutput& b = plan.outputs[j];
      bool same = false;
      if (a.kind == PlannedKind::kRecordFiles && b.kind == PlannedKind::kRecordFiles) {
        same = folded(a.path) == folded(b.path);
      } else if (a.kind == PlannedKind::kRecordFiles) {
        same = one_file(b.path, a);
      } else {
        same = one_file(a.path, b);
      }
      if (same) lines.push_back(clash_line(a, db(a.database), b, db(b.database)));
    }
    // No output takes the place of a database the run reads.
    for (size_t k = 0; k < plan.databases.size(); ++k) {
      const PlannedDatabase& source = plan.databases[k];
      if (source.argument.empty() || !one_file(source.path, a)) continue;
      const std::string shown = name_to_host(source.argument);
      lines.push_back(shown + ": is a database file of this run; " + what(a.kind) + " of " +
                      db(a.database) +
                      " would take its place: give the output another name or folder");
    }
  }
  return lines;
}

namespace {

// The files on disk that `out` would take: in its folder, every name of its kind (a record
// file name, DESIGN.ASC, PROGRAM.ASC, with their working names); for --sqlite and --map the file
// and its working name. DOS paths, the names as the folder spells them.
std::vector<std::string> taken_on_disk(const PlannedOutput& out, const PlannedDatabase& d,
                                       FileServices& files) {
  std::vector<std::string> paths;
  if (out.kind == PlannedKind::kMap || out.kind == PlannedKind::kSqlite) {
    for (const std::string_view suffix : {std::string_view(), kUnfinishedSuffix}) {
      const std::string path = out.path + std::string(suffix);
      if (files.file_size(path) >= 0) paths.push_back(path);
    }
    return paths;
  }
  const std::optional<std::vector<std::string>> names = files.regular_files_in(d.folder);
  if (!names) return paths;  // a folder still to be made holds nothing
  const OutputSteps steps{.design = out.kind == PlannedKind::kDesign,
                          .programming = out.kind == PlannedKind::kProgramming,
                          .data = out.kind == PlannedKind::kRecordFiles};
  for (const std::string& n : names_a_run_can_write(*names, steps)) paths.push_back(d.folder + n);
  return paths;
}

// A path taken_on_disk found, as messages name it: the user's name for --sqlite and --map, else
// the folder as the host spells it (-p out finds OUT), so that ls finds what is named.
std::string shown_on_disk(const PlannedOutput& out, const PlannedDatabase& d,
                          const std::string& path, FileServices& files) {
  if (out.kind == PlannedKind::kMap || out.kind == PlannedKind::kSqlite) {
    return out.shown + path.substr(out.path.size());
  }
  return files.spelt_path(name_from_host(in_shown_dir(d.shown_dir, split_last(path).second)));
}

}  // namespace

std::string current_dos_dir(FileServices& files) {
  return std::string(1, static_cast<char>('A' + files.current_drive())) + ":\\" +
         files.current_dir();
}

DiskCheck check_plan_on_disk(const OutputPlan& plan, FileServices& files, const OursTest& ours) {
  DiskCheck check;
  std::vector<std::string> folders_seen;
  for (const PlannedOutput& out : plan.outputs) {
    const PlannedDatabase& d = plan.databases[out.database];
    for (const std::string& path : taken_on_disk(out, d, files)) {
      const std::string shown = shown_on_disk(out, d, path, files);
      // Record files, DESIGN.ASC, PROGRAM.ASC and working names are told by their names; the
      // --sqlite and --map files by what they hold.
      const bool by_name = (out.kind != PlannedKind::kMap && out.kind != PlannedKind::kSqlite) ||
                           path.size() != out.path.size();
      if (by_name || !ours || ours(out.kind, path)) {
        check.earlier.push_back(shown);
      } else {
        check.foreign.push_back(shown + ": is not " + what(out.kind) +
                                " of a salvage; --force replaces only salvage outputs: give " +
                                (out.kind == PlannedKind::kMap ? "--map" : "--sqlite") +
                                " another name");
      }
    }
  }
  for (const PlannedDatabase& d : plan.databases) {
    if (std::find(folders_seen.begin(), folders_seen.end(), folded(d.folder)) !=
        folders_seen.end()) {
      continue;
    }
    folders_seen.push_back(folded(d.folder));
    if (const int err = files.dir_write_problem(d.folder); err != 0) {
      check.folders.push_back((d.shown_dir.empty() ? std::string(".") : d.shown_dir) + ": " +
                              std::strerror(err));
    }
  }
  return check;
}

std::vector<std::string> full_screen_refusals(const Options& options, FileServices& files) {
  Options o = options;
  o.databases.clear();
  const std::vector<std::string>& args = options.dos_args;
  if (!args.empty() && !(args[0].size() >= 2 && args[0][0] == '-' &&
                         (dos_upper(args[0][1]) == 'G' || dos_upper(args[0][1]) == 'P'))) {
    o.databases.push_back(args[0]);
  }
  const OutputPlan plan = make_output_plan(o, current_dos_dir(files));
  std::vector<std::string> lines = plan_clashes(plan);
  if (!lines.empty()) return lines;
  for (const PlannedOutput& out : plan.outputs) {
    if (out.kind != PlannedKind::kMap && out.kind != PlannedKind::kSqlite) continue;
    if (files.file_size(out.path) >= 0) {
      lines.push_back(out.shown + ": exists already; the full screen never replaces " +
                      (out.kind == PlannedKind::kMap ? "a --map" : "an --sqlite") +
                      " file: remove it or give another name");
    }
  }
  return lines;
}

std::string some_names(const std::vector<std::string>& names, size_t n) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < n; ++i) list += (i == 0 ? "" : ", ") + names[i];
  if (names.size() > n) list += " and " + std::to_string(names.size() - n) + " more";
  return list;
}

std::string earlier_run_refusal(const OutputPlan& plan, const std::vector<std::string>& earlier) {
  std::string where = "the current directory";
  if (plan.databases.size() == 1 && !plan.databases[0].shown_dir.empty()) {
    where = plan.databases[0].shown_dir;
    // The folder as the host spells it, as the names in the list are (`-p out` may be OUT).
    const std::string& first = earlier.empty() ? where : earlier.front();
    const size_t sep = first.find_last_of("/\\");
    if (!earlier.empty() && sep != std::string::npos) where = first.substr(0, sep == 0 ? 1 : sep);
    if (!is_dos_separator(where.back())) where += '/';
  } else if (plan.databases.size() > 1) {
    where = "the destination";
  }
  return where + " already holds output files of an earlier run (" + some_names(earlier) +
         "); give --force to replace them, or another directory with -p";
}

std::string prepare_folder(const OutputPlan& plan, size_t index, bool force, FileServices& files) {
  const PlannedDatabase& d = plan.databases[index];
  const std::string shown = d.shown_dir.empty() ? "." : d.shown_dir;
  if (const int err = files.make_dirs(d.folder); err != 0) {
    return shown + ": cannot make the output folder: " + std::strerror(err);
  }
  if (!force) return {};
  for (const PlannedOutput& out : plan.outputs) {
    if (out.database != index) continue;
    for (const std::string& path : taken_on_disk(out, d, files)) {
      if (!files.remove_regular_file(path)) {
        return shown_on_disk(out, d, path, files) + ": cannot be removed (--force)";
      }
    }
  }
  return {};
}

}  // namespace kx
