#include <gtest/gtest.h>

#include <chrono>

#include "providers/database/mongodb/provider/mongo_driver_counters.h"
#include "support/runtime/detached_threads.h"

// The main of every test executable. A test may end while a thread it caused is still at work (a
// cancel, a close, a check after a cancel, each with its own deadline); the exit waits for those as
// the program's own exit would, and past the bound ends without running static destructors under
// them. Like the program, a test executable takes the MongoDB driver's counters segment's name
// away at once, so that no run leaves it in /dev/shm.
int main(int argc, char** argv) {
  quillmere::drop_driver_counters_name();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  quillmere::exit_after_detached_threads(status, std::chrono::seconds(5));
}
