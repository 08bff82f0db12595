// The kalderix executable: the command line, then a batch run or the full-screen program.
#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/classic_args.h"
#include "driver/full_screen.h"
#include "driver/options.h"
#include "driver/output_plan.h"
#include "platform/batch_console.h"
#include "platform/break_flag.h"
#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/host_files.h"
#include "platform/host_names.h"
#include "platform/progress_line.h"
#include "platform/terminal_console.h"
#include "platform/worker_thread.h"

namespace {

int batch(const kx::Options& options) {
  kx::HostFiles files;
  kx::ProgressLine progress = kx::stderr_progress_line(std::cerr);
  kx::BatchIo io{files,
                 std::cerr,
                 std::cout,
                 kx::terminal_line_reader(),
                 &progress,
                 [&files](const std::string& dos_path) {
                   return files.host_path(dos_path, false).value_or(dos_path);
                 }};
  try {
    int status = kx::batch_run(options, io);
    std::cout.flush();
    if (!std::cout) {
      // The summary (--json) did not reach standard output: a disk full, a closed pipe.
      const int err = errno;
      std::cerr << "kalderix: standard output: " << (err != 0 ? std::strerror(err) : "write error")
                << "\n";
      if (status == kx::kExitOk || status == kx::kExitRefused) status = kx::kExitOutputFailed;
    }
    kx::end_by_held_signal();  // a SIGTERM or SIGHUP stopped the scan: the summary is out
    return status;
  } catch (const std::exception& e) {
    std::cerr << "kalderix: " << e.what() << "\n";
    return kx::kExitOutputFailed;
  }
}

// The last screen as plain text. Leaving the program brings the terminal's own screen back; this
// keeps the outcome (the closing line and record count, a refusal) in view above the shell's
// prompt, where the old system left its last screen. Blank rows at the bottom are left out.
std::string last_screen_text(const kx::Console& con) {
  std::vector<std::string> rows;
  for (int r = 1; r <= kx::kRows; ++r) {
    const std::string row = con.row_text(r);
    const size_t end = row.find_last_not_of(' ');
    std::string line;
    if (end != std::string::npos) {
      for (size_t i = 0; i <= end; ++i) line += kx::kCp437[static_cast<uint8_t>(row[i])];
    }
    rows.push_back(std::move(line));
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string text;
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

int full_screen(const kx::Options& options) {
  const std::vector<std::string>& args = options.dos_args;
  if (std::string error = kx::check_args(args); !error.empty()) {
    std::cerr << "kalderix: " << error << "\n";
    return 2;
  }
  if (!options.out.sqlite.empty() || !options.map_file.empty()) {
    // Checked before the terminal is taken: nothing is written when it refuses.
    kx::HostFiles files;
    if (const std::vector<std::string> refusals = kx::full_screen_refusals(options, files);
        !refusals.empty()) {
      for (const std::string& line : refusals) std::cerr << "kalderix: " << line << "\n";
      return 2;
    }
  }
  std::string error;
  std::unique_ptr<kx::TerminalBackend> terminal = kx::TerminalBackend::open(error);
  if (!terminal) {
    std::cerr << "kalderix: " << error << "\n"
              << "kalderix: to salvage without a screen, use --batch (kalderix --batch "
              << (args.empty() || args[0].empty() || args[0][0] == '-' ? "FILE.DTF" : args[0])
              << ")\n";
    return 2;
  }
  int status = 0;
  std::string last_screen;
  kx::MapRequest map{kx::name_from_host(options.map_file)};
  try {
    kx::Console con(*terminal);
    kx::HostFiles files;
    std::string notes;
    status = kx::kalderix(con, files, args, options.out, &notes,
                          options.map_file.empty() ? nullptr : &map);
    con.flush();
    last_screen = last_screen_text(con) + notes;
  } catch (const std::exception& e) {
    terminal.reset();  // the user's terminal back before the message
    std::cerr << "kalderix: " << e.what() << "\n";
    return 2;
  }
  terminal.reset();
  std::cout << last_screen << std::flush;
  if (map.failed) {
    std::cerr << "kalderix: " << options.map_file << ": "
              << (map.error > 0 ? std::strerror(map.error) : "could not be written") << "\n";
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  kx::make_file_size_limit_a_write_error();
  kx::Options options = kx::parse_options(argc, argv, std::cerr);
  // The scan's threads follow the cores this process may run on unless told.
  if (!options.threads_given) options.out.threads = kx::usable_cores();
  if (std::optional<int> status = kx::early_exit(options, std::cout)) {
    std::cout.flush();
    return *status;
  }
  return options.batch ? batch(options) : full_screen(options);
}
