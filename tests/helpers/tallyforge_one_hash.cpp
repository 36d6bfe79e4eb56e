// tallyforge with every list key filed under one hash value: what any set
// of keys made to collide in the list hash (with its key known) would do
// to the program. The collision tests and the hostile-keys benchmark run
// `cmp` and `upd` with it.
#include <cstdint>
#include <string_view>

#include "entry_point.h"
#include "internal/lists/key_hash_testing.h"

int main(int argc, char** argv) {
  const tf::testing::ScopedListKeyHash one_hash(
      [](std::string_view) -> uint32_t { return 0x9e3779b9; });
  return tf::RunMain(argc, argv);
}
