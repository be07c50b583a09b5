#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "providers/database/mongodb/provider/mongo_driver_counters.h"
#include "support/runtime/detached_threads.h"

// The main of every test executable. A test may end while a thread it caused is still at work (a
// cancel, a close, a check after a cancel, each with its own deadline); the exit waits for those as
// the program's own exit would, and then ends as the program does, without running static
// destructors (the program's exit never runs them, so a test must not stand or fall by them). Like
// the program, a test executable takes the MongoDB driver's counters segment's name away at once,
// so that no run leaves it in /dev/shm.
int main(int argc, char** argv) {
  quillmere::drop_driver_counters_name();
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  quillmere::wait_for_detached_threads(std::chrono::seconds(5));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}
