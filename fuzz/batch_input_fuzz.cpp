// Fuzz target: the batch front end's own inputs, the option strings of the command line and the
// answer lines of its prompts, over a complete database (access list, design lock, design,
// programming, records) in memory. The input is the arguments, one per line, then a zero byte,
// then what standard input holds; the answers are read by the program's prompt reader from a
// pipe, in blocks, as the real program reads them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/batch.h"
#include "driver/options.h"
#include "fuzz/fuzz_support.h"
#include "platform/batch_console.h"
#include "platform/break_flag.h"
#include "platform/memory_files.h"

namespace {

// The database every run opens: the builder's complete one, made once.
const std::vector<uint8_t>& database() {
  static const std::vector<uint8_t> db = kx::testdb::complete_database(5, true, "secret");
  return db;
}

// JSON Lines: one object a database file, each a line of plain ASCII ended by a line feed.
bool ascii_lines(const std::string& s) {
  if (!s.empty() && s.back() != '\n') return false;
  for (const char c : s) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 || (b < 0x20 && b != '\n')) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\0');
  const std::string command = input.substr(0, split);
  const std::string answers = split == std::string::npos ? "" : input.substr(split + 1);
  // Standard input is written whole before the run: it must fit the pipe.
  if (answers.size() > 60000) return 0;
  std::vector<std::string> args;
  for (size_t at = 0; at <= command.size() && args.size() < 64;) {
    size_t end = command.find('\n', at);
    if (end == std::string::npos) end = command.size();
    args.push_back(command.substr(at, end - at));
    at = end + 1;
  }
  std::ostringstream usage;
  const kx::Options o = kx::parse_options(args, usage);
  std::ostringstream early;
  if (kx::early_exit(o, early)) return 0;
  // The full screen needs a terminal: not for this target. --sqlite writes into the memory files
  // as every output does.
  if (!o.batch) return 0;

  kx::MemoryFiles files;
  files.add_dir("C:\\OUT");
  files.add_file("C:\\CUST.DTF", database());
  int in[2];
  if (pipe(in) != 0) return 0;
  if (!answers.empty() &&
      write(in[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) {
    __builtin_trap();
  }
  close(in[1]);
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  kx::SecretBuffer pending(kx::kPromptBlock);
  size_t asked = 0;
  std::ostringstream err, out;
  kx::BatchIo io{files,
                 err,
                 out,
                 [&](const std::string& prompt) -> std::optional<std::string> {
                   // A run that asks without end would hang a user: a finding. Each
                   // database file of the run asks its own questions.
                   if (++asked > 16 * std::max<size_t>(1, o.databases.size())) __builtin_trap();
                   std::optional<std::string> line =
                       kx::read_prompted_line(prompt, -1, in[0], quiet, pending);
                   if (line && line->size() > kx::kMaxAnswerLength) __builtin_trap();
                   return line;
                 },
                 nullptr,
                 nullptr};
  const int status = kx::batch_run(o, io);
  close(in[0]);
  close(quiet);
  if (status != 0 && status != 1 && status != 2 && status != 3 && status != 130) __builtin_trap();
  // The JSON summary is plain ASCII lines, whatever the names and answers held.
  if (o.json && !ascii_lines(out.str())) __builtin_trap();
  // The source is never written.
  if (files.file_bytes("C:\\CUST.DTF") != database()) __builtin_trap();
  kx::clear_break();
  return 0;
}
