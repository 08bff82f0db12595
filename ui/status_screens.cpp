// The record progress screen, the percentage box and the extraction screen.
#include "ui/status_screens.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "ui/furniture.h"
#include "ui/screen_text.h"

namespace kx {

namespace {

constexpr int kBoxInner = 49;
// The path fields run from column 29 to the box's right border at 65: 36 cells are ours.
constexpr size_t kPathCells = 36;
constexpr size_t kSpecCells = 24;   // columns 41 to 64
constexpr size_t kCountCells = 19;  // columns 46 to 64
constexpr int kBarCells = 33;       // the shade cells, columns 24 to 56

constexpr std::string_view kCtrlBreakLine = "             Hit <Ctrl-Break> to quit            ";
constexpr std::string_view kRecordsComplete = "              Extraction Complete!              ";
constexpr std::string_view kNoRecords = "            No Data Records Found!           ";
constexpr std::string_view kStepComplete = "              Extraction Complete !              ";
constexpr std::string_view kNotExtracted = "  Structure is missing/damaged -- Not Extracted  ";

std::string line(std::string_view text) {
  return framed(text, kBoxInner);
}

void path_field(Console& con, int row, std::string_view path) {
  con.window(29, row, 65, row);
  con.textcolor(0);
  write_field(con, path, kPathCells, kPathCells);
}

// The one-line messages of the extraction screen, over "This may take several minutes...".
void step_message(Console& con, std::string_view text) {
  reset_video(con);
  con.window(16, 15, 65, 15);
  con.textcolor(0);
  con.textbackground(15);
  con.cputs(text);
}

// The status box at rows 8 to 16 from its nine lines, with `name_ptr` on row 11 and the
// Ctrl-Break line on row 15.
void status_box(Console& con, const std::string& box, std::string_view name_ptr) {
  con.window(15, 8, 66, 17);
  con.textcolor(15);
  con.textbackground(3);
  con.cputs(box);
  path_field(con, 11, name_ptr);
  con.window(16, 15, 65, 15);
  con.textbackground(15);
  con.cputs(kCtrlBreakLine);
}

std::string box_text(std::initializer_list<std::string> lines) {
  std::string box;
  for (const std::string& l : lines) {
    box += l;
    box += "\n\r";
  }
  return box;
}

// The percentage box at rows 17 to 20 with its title line.
void percentage_box(Console& con, std::string_view title) {
  con.window(15, 17, 66, 21);
  con.textcolor(15);
  con.textbackground(3);
  draw_lines(con,
             {frame_top(kBoxInner), line(title),
              line("        " + std::string(kBarCells, kLightShade)), frame_bottom(kBoxInner)});
}

}  // namespace

void status(Console& con, std::string_view name_ptr) {
  static const std::string kBox =
      box_text({frame_top(kBoxInner), line("             EXTRACTING DATA RECORDS"), line(""),
                line("Extracting:"), line("Writing to:"), line(""),
                line("Number of records extracted:"), line(""), frame_bottom(kBoxInner)});
  status_box(con, kBox, name_ptr);
}

void print_output_filename(Console& con, std::string_view output_filename) {
  con._setcursortype(0);
  con.textbackground(3);
  path_field(con, 12, output_filename);
}

void print_rec_num(Console& con, int32_t num_data_recs) {
  con._setcursortype(0);
  con.window(46, 14, 65, 14);
  con.textbackground(3);
  con.textcolor(0);
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, num_data_recs).ptr;
  write_field(con, std::string_view(digits, static_cast<size_t>(end - digits)), kCountCells);
}

int draw_status_screen(Console& con) {
  percentage_box(con, "        PERCENTAGE OF FILE SCANNED:     %");
  return 0;
}

void display_percent(Console& con, float percent) {
  // Only 0 to 100 ever come; anything else is held to three digits so the figure never runs
  // into the "%" sign or scrolls its window.
  if (!(percent >= 0.0f)) percent = 0.0f;
  if (percent > 999.0f) percent = 999.0f;
  con.window(52, 18, 56, 18);
  con.textcolor(14);
  char figure[8];
  const int n = std::snprintf(figure, sizeof figure, "%3.0f", static_cast<double>(percent));
  con.cputs(std::string_view(figure, n > 0 ? static_cast<size_t>(n) : 0));
}

void fill_status(Console& con, int percent) {
  con.window(24, 19, 57, 19);
  con.textcolor(15);
  // The bar has 33 cells; a 34th block would reach the window's last column and scroll it.
  if (percent <= 0) return;
  if (percent > kBarCells) percent = kBarCells;
  static const std::string kBar(kBarCells, kFullBlock);
  con.cputs(std::string_view(kBar).substr(0, static_cast<size_t>(percent)));
}

void repair_position(Console& con, int64_t done, int64_t total) {
  con._setcursortype(0);
  con.window(16, 15, 64, 15);
  con.textbackground(3);
  con.textcolor(15);
  char text[kRecordsComplete.size() + 1];
  std::snprintf(text, sizeof text, " Repairing skipped records: %lld of %lld",
                static_cast<long long>(done), static_cast<long long>(total));
  // Padded to the closing line's width, which covers it at the end.
  std::string line(text);
  line.resize(kRecordsComplete.size(), ' ');
  con.cputs(line);
}

void end_position(Console& con, int32_t num_data_recs, std::string_view name_ptr) {
  con.window(16, 15, 64, 15);
  con.textbackground(15);
  con.textcolor(0);
  if (num_data_recs != 0) {
    con.cputs(kRecordsComplete);
    print_rec_num(con, num_data_recs);
    return;
  }
  status(con, name_ptr);
  con.window(16, 15, 64, 15);
  con.cputs(kNoRecords);
}

void status_spec(Console& con, std::string_view spec, std::string_view name_ptr,
                 std::string_view output_filename) {
  reset_video(con);
  con.clrscr();
  banner(con);
  con.window(15, 8, 66, 17);
  con.textcolor(15);
  con.textbackground(3);
  draw_lines(con, {frame_top(kBoxInner), line("             EXTRACTING:"), line(""),
                   line("Extracting:"), line("Writing to:"), line(""), line(""),
                   line("        This may take several minutes..."), frame_bottom(kBoxInner)});
  con.window(41, 9, 65, 9);
  con.textcolor(0);
  write_field(con, spec, kSpecCells);
  path_field(con, 11, name_ptr);
  path_field(con, 12, output_filename);
  reset_video(con);
}

void status_complete(Console& con) {
  step_message(con, kStepComplete);
  beep(con);
  reset_video(con);
}

void unable_to_extract(Console& con) {
  step_message(con, kNotExtracted);
  bong(con);
  reset_video(con);
}

}  // namespace kx
