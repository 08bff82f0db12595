// The source file dialog: the database file name, then the destination directory.
#pragma once

#include <memory>
#include <string>

#include "platform/console.h"
#include "platform/file_services.h"

namespace kx {

// What a successful dialog leaves for the driver.
struct SourceChoice {
  std::unique_ptr<InputFile> in_file;
  std::string name_ptr;         // upper case, ending in ".DTF"
  std::string output_filename;  // the destination as confirmed, ending in a backslash
  std::string drive;
  std::string dir;
};

inline constexpr int kDialogEscapedName = -1;  // Esc at the file-name prompt: exit status 1

// 1: file open and destination set; 0: given up at the destination prompt;
// kDialogEscapedName: Esc at the file-name prompt (the screen is already reset and cleared).
// `flag` is the mode just chosen, highlighted again when the menu screen is redrawn.
int get_source_file(Console& con, FileServices& files, int flag, SourceChoice& out);

}  // namespace kx
