#include "support/runtime/deferred_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process_session.h"

namespace quillmere {
namespace {

std::atomic<int> loads_seen{0};

void count_load() { loads_seen.fetch_add(1); }

// zlib stands in for a client library here: every test program is linked to it, so the function
// the loader finds can be compared with the one the dynamic linker bound.
TEST(DeferredLibrary, TheFirstCallsOfManyThreadsLoadTheLibraryOnceAndFillEverySlot) {
  void* version_slot = nullptr;
  void* crc_slot = nullptr;
  const DeferredLibrary::Symbol symbols[] = {{"zlibVersion", &version_slot}, {"crc32", &crc_slot}};
  DeferredLibrary library{"libz.so.1", symbols, std::size(symbols), count_load, {}};
  loads_seen = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&library] { load_deferred_library(library); });
  for (std::thread& thread : threads) thread.join();
  load_deferred_library(library);
  EXPECT_EQ(loads_seen.load(), 1);
  EXPECT_EQ(version_slot, dlsym(RTLD_DEFAULT, "zlibVersion"));
  EXPECT_EQ(crc_slot, dlsym(RTLD_DEFAULT, "crc32"));
}

TEST(DeferredLibraryDeathTest, ALibraryOrFunctionThatCannotBeFoundEndsTheProgramNamingIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  void* slot = nullptr;
  const DeferredLibrary::Symbol missing_function[] = {{"qm_no_such_function", &slot}};
  DeferredLibrary no_function{"libz.so.1", missing_function, 1, nullptr, {}};
  EXPECT_DEATH(load_deferred_library(no_function),
               "libz.so.1 could not be loaded .*qm_no_such_function.*install");
  DeferredLibrary no_library{"libqm-absent.so.7", missing_function, 1, nullptr, {}};
  EXPECT_DEATH(load_deferred_library(no_library), "libqm-absent.so.7 could not be loaded");
}

#if defined(QM_DEFER_CLIENT_LIBRARIES)
// The program starts, and answers, without loading any engine's client library: each is loaded by
// its engine's first call.
TEST(DeferredLibrary, AProgramThatHasCalledNoEngineHasLoadedNoClientLibrary) {
  testing::QuillmereSession session;
  ASSERT_TRUE(session.request("app_get_version", Json::object()).contains("ok"));
  ASSERT_TRUE(session.request("connections_list", Json::object()).contains("ok"));
  std::ifstream maps("/proc/" + std::to_string(session.pid()) + "/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  ASSERT_NE(mapped.find("libc.so.6"), std::string::npos);
  for (const char* library :
       {"libpq.so", "libcurl", "libssh.so", "libarchive.so", "libmongoc-1.0.so", "libbson-1.0.so"})
    EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is loaded";
  EXPECT_EQ(session.finish(), 0);
}
#endif

}  // namespace
}  // namespace quillmere
