// The kalderix executable: the command line, then a batch run or the full-screen program.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/kalderix.h"
#include "driver/kalderix_args.h"
#include "driver/options.h"
#include "platform/batch_console.h"
#include "platform/console.h"
#include "platform/host_files.h"
#include "platform/progress_line.h"
#include "platform/terminal_console.h"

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
    return kx::batch_run(options, io);
  } catch (const std::exception& e) {
    std::cerr << "kalderix: " << e.what() << "\n";
    return kx::kExitOutputFailed;
  }
}

int full_screen(const kx::Options& options) {
  const std::vector<std::string>& args = options.dos_args;
  if (std::string error = kx::check_args(args); !error.empty()) {
    std::cerr << "kalderix: " << error << "\n";
    return 2;
  }
  std::string error;
  std::unique_ptr<kx::TerminalBackend> terminal = kx::TerminalBackend::open(error);
  if (!terminal) {
    std::cerr << "kalderix: " << error << "\n";
    return 2;
  }
  int status = 0;
  try {
    kx::Console con(*terminal);
    kx::HostFiles files;
    status = kx::kalderix(con, files, args, options.out);
    con.flush();
  } catch (const std::exception& e) {
    terminal.reset();  // the user's terminal back before the message
    std::cerr << "kalderix: " << e.what() << "\n";
    return 2;
  }
  terminal.reset();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const kx::Options options = kx::parse_options(argc, argv, std::cerr);
  if (std::optional<int> status = kx::early_exit(options, std::cout)) {
    std::cout.flush();
    return *status;
  }
  return options.batch ? batch(options) : full_screen(options);
}
