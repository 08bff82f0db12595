// The --help text, the short usage of a usage error, the --version text.
#include <ostream>

#include "driver/options.h"

#ifndef KX_VERSION
// Used only when the build does not define KX_VERSION itself, and it reaches this source file
// alone. The value has to be a quoted string literal: print_version() joins it to the literals
// beside it at compile time, so a bare number or a std::string would not compile there.
#define KX_VERSION "unknown"
#endif

namespace kx {

namespace {

// The synopsis, in three forms: full screen, batch, and the options that only print. Both
// print_short_usage() and print_help() write it, so a new option is added here once for the two of
// them, in each form that accepts it. Nested brackets show dependence: --no-header and --offsets
// stand inside the --csv bracket, and --skipped-max inside that of --sqlite. The last line must
// keep its line break, because both callers write more text straight after it.
constexpr const char* kShortUsage =
    "usage: kalderix [-g] [-pDIR] [--utf8] [--csv [--no-header] [--offsets]]\n"
    "                [--sqlite FILE [--skipped-max MIB]] [--realign] [--repair]\n"
    "                [--map FILE.svg] [--threads N] [FILE.DTF]\n"
    "       kalderix --batch [--data] [--design] [--programming] [--json]\n"
    "                [--quiet] [--force] [--dry-run] [--utf8]\n"
    "                [--csv [--no-header] [--offsets]]\n"
    "                [--sqlite FILE [--skipped-max MIB]] [--realign] [--repair]\n"
    "                [--map FILE.svg] [--threads N] [-g] [-pDIR] [--] FILE.DTF...\n"
    "       kalderix --help | -h | --version\n";

// The long text, which print_help() writes right after the synopsis; the empty first line
// separates the two. The adjacent literals join into one string, so a line without its \n runs
// into the next. The text repeats facts that the code decides, and a change there has to be made
// here as well: the order design, programming, data is that of Steps::go(), and the option names
// recur in output_options_text(). The exit statuses do not rank by number: a run with a lost
// output (1) and a refused lock (3) ends with 1, so taking the highest would be wrong.
constexpr const char* kHelp =
    "\n"
    "Salvages the records, the form design and the field programming of a\n"
    "damaged .DTF database file. The database file is only read, never written.\n"
    "\n"
    "Without a file, or when the first argument does not open, a full-screen\n"
    "menu asks what to extract and a dialog asks for the file and the\n"
    "destination. With a file that opens, all three extractions run: form\n"
    "design, programming, data records.\n"
    "\n"
    "Classic options (anywhere on the line, either case):\n"
    "  -g             name data files by generation and field count (G3F27.STR)\n"
    "  -pDIR, -p DIR, --output-dir DIR\n"
    "                 write the output files into DIR; \"-p\" alone: the root of\n"
    "                 the drive (in batch: an error); only the first -p counts\n"
    "\n"
    "Options:\n"
    "  --batch        no screens: extract, print a summary on standard error\n"
    "  --data         batch: extract the data records\n"
    "  --design       batch: extract the form design (DESIGN.ASC)\n"
    "  --programming  batch: extract the programming (PROGRAM.ASC)\n"
    "                 none of the three: all, in the order design, programming,\n"
    "                 data\n"
    "  --json         batch: the summary as one JSON object on standard output\n"
    "  --quiet        batch: no summary; errors are still said\n"
    "  --force        batch: go on when the destination holds an earlier run's\n"
    "                 files; without it a destination holding any file this run\n"
    "                 can write (NN.STR, NN.csv, GnFnn.STR/.csv for the data step,\n"
    "                 DESIGN.ASC, PROGRAM.ASC for theirs, the --sqlite and --map\n"
    "                 files, and their .UNFINISHED working names) is refused\n"
    "                 (status 2). With it every such salvage output there is\n"
    "                 removed first; no other file is touched\n"
    "  --dry-run      batch: every step runs and the summary, the JSON and (with\n"
    "                 --map) the map come as from a run, but no other file is\n"
    "                 written: no folder made, nothing removed, no --sqlite\n"
    "                 database; what a run would refuse is said, not refused\n"
    "  --utf8         convert the text of every output file from code page 437\n"
    "                 to UTF-8\n"
    "  --csv          data records as lossless RFC 4180 CSV in NN.csv, each file\n"
    "                 starting with a row of column names (the field names when\n"
    "                 the file's name list has as many, else FIELD1 ... FIELDn)\n"
    "  --no-header    with --csv: no row of column names\n"
    "  --sqlite FILE  every record also into the SQLite database FILE: table\n"
    "                 records (the table's shape, with the field names),\n"
    "                 records_N for other shapes, skipped (with each candidate's\n"
    "                 bytes), design, programming, salvage\n"
    "  --realign      with --csv or --sqlite: records one or two fields off the\n"
    "                 table's shape that clearly fit it go into it, marked in a\n"
    "                 column _realigned, bytes in no column kept in _rest\n"
    "                 (NN.STR never changes)\n"
    "  --repair       records the scan skipped (a damaged header or field table)\n"
    "                 whose data survives are read again against the records\n"
    "                 found intact and written after all the others when one\n"
    "                 reading is clearly best; --csv and --sqlite mark them in a\n"
    "                 column _repaired (header:crn, offset:+6, table:Zip length\n"
    "                 inferred, span:Notes cut at the next record)\n"
    "  --skipped-max MIB  with --sqlite: the bytes of the skipped candidates its\n"
    "                 table skipped keeps, in all (default 64 MiB)\n"
    "  --offsets      with --csv: a first column _offset, the byte offset of the\n"
    "                 record in the database file\n"
    "  --map FILE.svg draw a map of the database file: every 64-byte block by\n"
    "                 what was found there (records, structures, skipped\n"
    "                 candidates by reason), as one SVG picture\n"
    "  --threads N    the threads the data scan may use (1 to 256); by default as\n"
    "                 many as the cores the program may run on. With 1 it reads,\n"
    "                 decodes and writes in turn; from 2 on the database is read\n"
    "                 ahead and decoded and the record files are written on\n"
    "                 threads of their own\n"
    "  --help, -h     show this text and exit\n"
    "  --version      show the version and exit\n"
    "  --             end of the long options\n"
    "\n"
    "In batch mode every argument that is not an option is a database file;\n"
    "several are each salvaged into a folder of their own, DIR/<name>/ under\n"
    "the -p directory (or the current one), with one summary each and the\n"
    "worst status of theirs. A user id, password or design lock password is\n"
    "asked on the terminal with echo off, or read as lines from standard input\n"
    "when that is not a terminal; never from the command line or the\n"
    "environment. Progress is shown on standard error when it is a terminal.\n"
    "\n"
    "Keys of the full-screen program:\n"
    "  warning box    Enter goes on, Esc leaves\n"
    "  main menu      D F P A X choose at once; Up, Down and Enter; Esc leaves;\n"
    "                 F1 help\n"
    "  help pages     PgDn next, PgUp previous, Esc on page 1 leaves\n"
    "  file dialog    type the name and Enter; Esc at the file name ends with\n"
    "                 status 1\n"
    "  data scan      Ctrl-C (Ctrl-Break) asks \"Quit? (y/n)\": y quits, any\n"
    "                 other key goes on\n"
    "  (batch: Ctrl-C stops at the next block; what was gathered is kept)\n"
    "\n"
    "Output files, in the destination (by default beside the database file):\n"
    "  NN.STR         data records with NN fields, one quoted, comma-separated\n"
    "                 line each\n"
    "  GggFnn.STR     the same with -g: gg the generation, nn the field count\n"
    "  NN.csv         with --csv: RFC 4180, every byte of every field kept\n"
    "                 (GggFnn.csv with -g: G3F27.csv)\n"
    "  DESIGN.ASC     the form design\n"
    "  PROGRAM.ASC    the field programming\n"
    "  FILE.svg       with --map: the damage map (open it in a web browser)\n"
    "\n"
    "Exit status:\n"
    "  full screen    0 on every end, refusals and failures included; 1 for Esc\n"
    "                 at the file name prompt; 2 it could not start (no terminal,\n"
    "                 an argument too long for the path texts, a usage error)\n"
    "  batch          0 every requested step ran (finding nothing is no failure)\n"
    "                 1 an output file could not be opened or written, or memory\n"
    "                   ran out (what was gathered is written)\n"
    "                 2 usage error, or the database file cannot be opened or is\n"
    "                   no database (or ends inside its header)\n"
    "                 3 access or the design lock refused\n"
    "                 130 cancelled with Ctrl-C; SIGTERM or SIGHUP end the run\n"
    "                   by that signal once the summary is out\n"
    "                 When more than one applies, 130 comes first, then 1, then 3:\n"
    "                 a lost output counts more than a refusal.\n"
    "  --help, --version: 0; a usage error: 2\n";

}  // namespace

// For a usage error: the synopsis and a pointer to --help, without the long text, so that the
// message which led here is not scrolled away. The caller picks the stream and the exit status;
// nothing here ends the program.
void print_short_usage(std::ostream& err) {
  err << kShortUsage << "Try 'kalderix --help' for more.\n";
}

// The synopsis comes first and kHelp goes on from it, which is why kHelp has no usage lines of its
// own. What --help shows therefore begins with the same lines as a usage error, and the two cannot
// drift apart.
void print_help(std::ostream& out) {
  out << kShortUsage << kHelp;
}

// The first line holds just the program name and the version, so a script can take it alone. The
// sentences after it are for a reader who has seen the different version number on the full
// screen's banner and wonders which one counts.
void print_version(std::ostream& out) {
  // KX_VERSION is written twice, each time joined to its neighbours by the compiler and not by the
  // stream. With the fallback value the output starts "kalderix unknown", and the next line begins
  // "unknown is the version of this program." The rest of the paragraph is broken by hand for a
  // first line of short length, so a long version string only lengthens that line.
  out << "kalderix " KX_VERSION "\n"
      << KX_VERSION
      " is the version of this program. The full screen's banner says \"Beta\n"
      "Version 2.00\" and its warning box \"THIS IS BETA SOFTWARE!\": those are the texts\n"
      "of the classic screens, kept as they always were; they name no release of this\n"
      "program.\n";
}

}  // namespace kx
