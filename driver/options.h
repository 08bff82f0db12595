// The extended command line: long options (--help, --batch, --csv ...) on top of the DOS-style
// ones.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "extract/run.h"

namespace kx {

// Exit statuses. The full-screen program keeps its own (0, and 1 for Esc at the file name
// prompt); batch runs use all of these.
inline constexpr int kExitOk = 0;
inline constexpr int kExitOutputFailed = 1;  // an output file could not be opened or written
inline constexpr int kExitUsage = 2;         // usage error, or the database file cannot be opened
inline constexpr int kExitRefused = 3;       // access or the design lock refused
inline constexpr int kExitCancelled = 130;   // Ctrl-C during a batch run

// The most threads --threads takes.
inline constexpr int kMaxThreads = 256;

// What the command line asks for.
//
// Rules:
//  - "--help" (or "-h") anywhere wins over everything else on the line, errors included; then
//    "--version".
//  - Long options are exact and case-sensitive and take no value ("--batch=1" is an error).
//  - "--" ends the long options: every later argument is passed on untouched, and in batch mode
//    one starting with '-' (other than "-g..." and "-p...", which keep their classic meaning)
//    is a file name.
//  - "--data", "--design", "--programming" and "--json" need "--batch" (the full-screen program
//    takes its steps from the menu and writes nothing on standard output); "--utf8", "--csv",
//    "--offsets" and "--map" work in both.
//  - "--map" takes a value, as the next argument or after '=' ("--map FILE.svg",
//    "--map=FILE.svg"); "--offsets" needs "--csv" (it adds a column to the CSV files).
//  - "--threads" takes a number from 1 to kMaxThreads the same ways; it works in both.
//  - Every argument that is not a long option stays in `dos_args`, in its order, for the
//    DOS-style parsing ("-g", "-p" and the database file as the first argument).
//  - In batch mode the database file is the first argument that does not start with '-'
//    (a lone "-" counts as a name); it is required, and a single-dash argument other than
//    "-g..." or "-p..." is a usage error. The full-screen program leaves such arguments to the
//    DOS-style rules, where an unknown one is simply a file name that does not open.
struct Options {
  enum class Action { kRun, kHelp, kVersion, kUsageError };
  Action action = Action::kRun;

  bool batch = false;
  bool json = false;
  bool force = false;    // --force: replace an earlier salvage's outputs in the destination
  bool quiet = false;    // --quiet: no text summary (errors are still said)
  bool dry_run = false;  // --dry-run: the steps run, but no file is written (--map aside)
  // Steps asked for with --design/--programming/--data; none given means all three.
  bool design = false;
  bool programming = false;
  bool data = false;
  OutputOptions out;  // --utf8, --csv, --offsets, --threads
  // --threads was given; without it the program takes as many as the cores it may use.
  bool threads_given = false;
  std::string map_file;  // --map: where the damage map picture goes ("" for none)

  std::vector<std::string> dos_args;   // the arguments left for the DOS-style parsing
  std::string database;                // batch mode: the (first) database file argument
  std::vector<std::string> databases;  // batch mode: every database file argument, in order
  std::string error;                   // kUsageError: what was wrong, one line

  // The steps that run, after the "none means all" rule.
  bool runs_design() const { return design || (!design && !programming && !data); }
  bool runs_programming() const { return programming || (!design && !programming && !data); }
  bool runs_data() const { return data || (!design && !programming && !data); }
  // The classic mode the steps amount to: 1, 2 or 3 for one step, 4 for all three; 0 for a
  // combination the full-screen program has no mode for (e.g. design and data).
  int16_t mode() const;
};

// Parses the arguments after the program name. Prints nothing except, on a usage error, the
// message and the short usage on `err`.
Options parse_options(const std::vector<std::string>& args, std::ostream& err);
Options parse_options(int argc, const char* const* argv, std::ostream& err);

// Help and version (driver/usage.cpp).
void print_help(std::ostream& out);
void print_version(std::ostream& out);
void print_short_usage(std::ostream& err);

// For the actions that end the program before anything else: prints help or version on `out`
// and returns the exit status (0, or kExitUsage after a usage error, already reported).
// nullopt when the run goes on.
std::optional<int> early_exit(const Options& options, std::ostream& out);

}  // namespace kx
