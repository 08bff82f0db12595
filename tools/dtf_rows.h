// Made-up table rows for test databases: customers of a German shop, and the parts of another
// table, from a seeded generator so that a test or benchmark sees the same rows every run.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kx::testdb {

class RowMaker {
 public:
  explicit RowMaker(uint32_t seed = 1) : rng_(seed) {}

  // The column names of a customer row.
  static std::vector<std::string> customer_columns();
  // No, Date, Name, First, Street, Zip, City, Phone, Code, Amount, Notes (often empty); names
  // hold code page 437 umlauts now and then.
  std::vector<std::string> customer(int number);
  // A row of another table with `fields` fields (part numbers, counts, words, prices, flags):
  // nothing a customer column would hold in that order.
  std::vector<std::string> part(int fields);
  // A row of `fields` words of one kind: columns nothing tells apart.
  std::vector<std::string> words(int fields);

 private:
  int pick(int from, int to);
  std::string digits(int n);
  const std::string& one_of(const std::vector<std::string>& words);

  std::mt19937 rng_;
};

}  // namespace kx::testdb
