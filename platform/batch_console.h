// The console backend of batch runs: shows nothing, never waits, and answers line prompts from a
// reader.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/secret_hold.h"

namespace kx {

// Asks for one line: shows `prompt` and returns the line without its line end, or nullopt at the
// end of input (or when reading is impossible).
using LineReader = std::function<std::optional<std::string>(const std::string& prompt)>;

// A ConsoleBackend for --batch.
//
// present() shows nothing (it only remembers where the screen is, for the prompt); delay() does
// not wait; sound is silent. read_key() serves the screens that wait for input:
//  - When the text left of the cursor on its row ends in a colon ("User Id:", "Password:"), it
//    is a line prompt: the backend asks the reader for a line with that text as the prompt,
//    returns the line's bytes one per call and then 13 (Enter). UTF-8 characters typed on a
//    terminal become their code page 437 byte where the code page has one; zero bytes and CR are
//    dropped (a zero would read as an extended key).
//  - Any other key wait (a message box, a question) is answered with 13 at once: a batch run
//    never stops for a key.
//  - At the end of input every later prompt is answered with 13 without asking again, so a
//    screen that asks in a loop cannot hang.
class BatchBackend : public ConsoleBackend {
 public:
  explicit BatchBackend(LineReader reader);

  int read_key() override;
  bool key_waiting() override { return next_ < pending_.size(); }
  void present(const ScreenCells& cells, int cursor_col, int cursor_row, bool cursor_visible,
               bool force) override;
  void sound(unsigned) override {}
  void nosound() override {}
  void delay(unsigned) override {}

  int prompts_asked() const { return prompts_; }
  bool input_ended() const { return ended_; }

 private:
  LineReader reader_;
  const ScreenCells* cells_ = nullptr;  // the console's screen, valid while the console lives
  int cursor_col_ = 1, cursor_row_ = 1;
  std::string pending_;  // the line being served, then its Enter
  size_t next_ = 0;
  int prompts_ = 0;
  bool ended_ = false;
};

// The prompt a screen shows at a cursor position: the printable ASCII run that ends just left of
// the cursor, trailing and leading blanks removed (box lines and shading are not part of it).
// "│  User Id:" left of column 35 gives "User Id:".
std::string prompt_left_of_cursor(const ScreenCells& cells, int cursor_col, int cursor_row);

// A line typed or piped in, as code page 437 bytes: each well-formed UTF-8 character the code
// page can show becomes its byte; other bytes stay; zero bytes and CR are dropped.
std::string line_to_cp437(const std::string& line);

// The reader of real batch runs: when standard input is a terminal the prompt and a blank go to
// standard error and the line is read from /dev/tty with echo off; otherwise (a pipe, a file)
// nothing is printed and the line is the next one of standard input. Never from the command
// line or the environment.
LineReader terminal_line_reader();

// The longest answer kept: the rest of a longer line is read and dropped. Every answer the
// program asks for (a user id, a password) is far shorter.
inline constexpr size_t kMaxAnswerLength = 1024;
// Answers are read in blocks of this many bytes, never one byte at a time.
inline constexpr size_t kPromptBlock = 64 * 1024;

// One prompted line over given descriptors (what terminal_line_reader does; tests give it a pipe
// or a pseudo-terminal). When `tty_fd` >= 0 the line is read from it with echo off, which is
// switched back on afterwards; otherwise from `in_fd`. Input is read in blocks straight into
// `pending` (kPromptBlock bytes; give every prompt of a run the same buffer), where what was
// read past the line stays for the next prompt, out of any core file; the line returned is the
// only other copy (the caller clears it once the answer is checked). The prompt goes to `prompt_fd`
// (none when it is -1), with a line end after a terminal read (the Enter was not echoed). nullopt
// at the end of input, on a read error, or when a signal ended the wait:
//  - Ctrl-C (SIGINT) sets the break flag; SIGTERM and SIGHUP are held as the break flag holds
//    them (held_signal()). When nobody else takes the signal (its handler was the default) the
//    process ends by it, once the terminal is back.
//  - Ctrl-Z (SIGTSTP) on the terminal: echo back on, the process stops; when continued, echo off
//    again, a word that the terminal dropped what was typed of the line, and the prompt again.
//    Any other continuation (after SIGSTOP) turns echo off again too.
std::optional<std::string> read_prompted_line(const std::string& prompt, int tty_fd, int in_fd,
                                              int prompt_fd, SecretBuffer& pending);

}  // namespace kx
