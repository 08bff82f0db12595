// The names salvage outputs have in a destination directory, and which of them a run may write.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kx {

// The names a run can write into its destination, by the steps it runs.
struct OutputSteps {
  bool design = false;
  bool programming = false;
  bool data = false;
};

// True for the name of a data record file as any run names them: NN.STR or NN.csv (a field
// count), GgggFnn.STR or GgggFnn.csv (a generation and a field count, the base cut to 8
// characters), in any case of letters.
bool is_record_file_name(std::string_view name);

// True for any name a salvage writes into its destination: a record file, DESIGN.ASC,
// PROGRAM.ASC, and each of these followed by the working suffix ".UNFINISHED".
bool is_salvage_output_name(std::string_view name);

// True when a run of `steps` can write a file of this name (or its working name): DESIGN.ASC
// with the design step, PROGRAM.ASC with the programming step, every record file name with the
// data step (which files a scan writes is only known once it has run).
bool run_can_write(std::string_view name, const OutputSteps& steps);

// Of `names` (the files in a destination), those a run of `steps` can write, in their order.
std::vector<std::string> names_a_run_can_write(const std::vector<std::string>& names,
                                               const OutputSteps& steps);

}  // namespace kx
