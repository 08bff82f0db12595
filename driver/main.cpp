// The kalderix executable: wires the real terminal and host files to the run.
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "driver/kalderix.h"
#include "driver/kalderix_args.h"
#include "platform/console.h"
#include "platform/host_files.h"
#include "platform/terminal_console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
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
    status = kx::kalderix(con, files, args);
    con.flush();
  } catch (const std::exception& e) {
    terminal.reset();  // the user's terminal back before the message
    std::cerr << "kalderix: " << e.what() << "\n";
    return 2;
  }
  terminal.reset();
  return status;
}
