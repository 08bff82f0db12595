// Checks of what the program writes: the line rule of the record files and the CR LF of texts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kx::testdb {

// The line rule of every record output file: each line is fields in double quotes separated by
// commas and ended by CR LF, with no byte below 32 inside a field. "" when `bytes` follows it,
// else the line and byte where it does not, and why.
std::string record_file_problem(const std::vector<uint8_t>& bytes);

// Every LF in a text output file has its CR before it. "" when so.
std::string text_file_problem(const std::vector<uint8_t>& bytes);

}  // namespace kx::testdb
