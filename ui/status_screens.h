// The extraction status screens: the record progress screen and the extraction screen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace kx {

// Record progress screen.
void status(Console& con, std::string_view name_ptr);
void print_rec_num(Console& con, int32_t num_data_recs);
void print_output_filename(Console& con, std::string_view output_filename);
int draw_status_screen(Console& con);
void display_percent(Console& con, float percent);
void fill_status(Console& con, int percent);
// After the walk, while the records it skipped are repaired: "Repairing skipped records: 12 of
// 40" on the line where "Extraction Complete!" comes at the end.
void repair_position(Console& con, int64_t done, int64_t total);
// "Extraction Complete!" with the count, or the box afresh and "No Data Records Found!".
void end_position(Console& con, int32_t num_data_recs, std::string_view name_ptr);

// Extraction screen for the design and the programming: `spec` is extracted from `name_ptr`
// into `output_filename`.
void status_spec(Console& con, std::string_view spec, std::string_view name_ptr,
                 std::string_view output_filename);
void status_complete(Console& con);
void unable_to_extract(Console& con);

}  // namespace kx
