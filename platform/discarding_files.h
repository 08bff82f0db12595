// File services for a run that writes nothing (--dry-run): every read goes to the real services,
// every output is taken and thrown away. The steps run as they would, and their counts are
// those of a real run, but no file is made, changed or removed.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/file_services.h"

namespace kx {

class DiscardingFiles final : public FileServices {
 public:
  explicit DiscardingFiles(FileServices& real) : real_(real) {}

  std::unique_ptr<InputFile> open_read(std::string_view dos_path) override {
    return real_.open_read(dos_path);
  }
  // An output that takes every byte and keeps none; its size is what it was given.
  std::unique_ptr<OutputFile> create(std::string_view dos_path, NewName naming) override;
  std::unique_ptr<OutputFile> append(std::string_view dos_path, NewName naming) override;
  bool truncate_existing(std::string_view dos_path) override;
  // The size an output of this run was given; for any other file, the real one.
  int64_t file_size(std::string_view dos_path) override;
  OpenProblem last_open_problem() const override { return OpenProblem::kNone; }
  std::string read_problem(std::string_view dos_path) override {
    return real_.read_problem(dos_path);
  }
  std::optional<std::vector<std::string>> regular_files_in(
      std::string_view dos_dir) const override {
    return real_.regular_files_in(dos_dir);
  }
  bool remove_regular_file(std::string_view) override { return true; }  // nothing removed
  int make_dirs(std::string_view) override { return 0; }                // nothing made
  int dir_write_problem(std::string_view dos_dir) override {
    return real_.dir_write_problem(dos_dir);
  }
  std::optional<std::string> read_head(std::string_view dos_path, size_t n) override {
    return real_.read_head(dos_path, n);
  }
  std::string spelt_path(std::string_view dos_path) const override {
    return real_.spelt_path(dos_path);
  }
  // A file a library would write is never made.
  std::string prepare_library_file(std::string_view) override { return "not made in a dry run"; }
  std::unique_ptr<LibraryFile> create_library_file(std::string_view) override { return nullptr; }
  int finish_library_file(std::string_view) override { return 0; }
  void drop_library_file(std::string_view) override {}
  std::unique_ptr<InputFile> inspect(std::string_view dos_path) override {
    return real_.inspect(dos_path);
  }
  std::unique_ptr<ScratchFile> scratch() override { return real_.scratch(); }
  int current_drive() override { return real_.current_drive(); }
  std::string current_dir() override { return real_.current_dir(); }

 private:
  std::unique_ptr<OutputFile> output(std::string_view dos_path, bool keep);

  FileServices& real_;
  std::map<std::string, std::shared_ptr<int64_t>> sizes_;  // by upper-case DOS path
};

}  // namespace kx
