#include "support/runtime/deferred_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/error/app_error.h"
#include "support/process_session.h"
#include "support/temp_dir.h"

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
  DeferredLibrary library{"libz.so.1", "zlib1g", symbols, std::size(symbols), count_load, {}};
  loads_seen = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&library] { load_deferred_library(library); });
  for (std::thread& thread : threads) thread.join();
  load_deferred_library(library);
  EXPECT_EQ(loads_seen.load(), 1);
  EXPECT_EQ(version_slot, dlsym(RTLD_DEFAULT, "zlibVersion"));
  EXPECT_EQ(crc_slot, dlsym(RTLD_DEFAULT, "crc32"));
}

// A failed load leaves every slot as it was and throws, naming the library, what it lacks and what
// to install; a later call tries again rather than keeping the failure.
TEST(DeferredLibrary, ALibraryOrFunctionThatCannotBeFoundIsAnErrorAndLeavesTheSlotsAsTheyWere) {
  void* version_slot = nullptr;
  void* missing_slot = nullptr;
  const DeferredLibrary::Symbol symbols[] = {{"zlibVersion", &version_slot},
                                             {"qm_no_such_function", &missing_slot}};
  const struct {
    const char* file;
    const char* expected;
  } cases[] = {
      {"libz.so.1", "libz.so.1 could not be loaded (it has no function qm_no_such_function)"},
      {"libqm-absent.so.7", "libqm-absent.so.7 could not be loaded (libqm-absent.so.7: cannot open"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    DeferredLibrary library{c.file, "qm-test-package", symbols, std::size(symbols), count_load, {}};
    loads_seen = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        load_deferred_library(library);
        ADD_FAILURE() << "the load succeeded";
      } catch (const AppError& error) {
        EXPECT_EQ(error.code(), "SYS_010");
        EXPECT_NE(error.message().find(c.expected), std::string::npos) << error.message();
        EXPECT_NE(error.message().find("package qm-test-package"), std::string::npos) << error.message();
      }
    }
    EXPECT_EQ(version_slot, nullptr);
    EXPECT_EQ(missing_slot, nullptr);
    EXPECT_EQ(loads_seen.load(), 0);
  }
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

// A stand-in called before its library could be loaded throws the load's error to its caller, as
// the library's own function would have returned: the command fails, the program goes on.
#define QM_ABSENT_FUNCTIONS(X) X(qm_absent_library_function)
extern "C" int qm_absent_library_function(int, double, const char*, ...);
QM_DEFERRED_LIBRARY("libqm-absent-for-test.so.3", "qm-absent", QM_ABSENT_FUNCTIONS, nullptr,
                    load_absent_for_test)

TEST(DeferredLibrary, AFunctionCalledBeforeItsLibraryCouldLoadThrowsTheLoadErrorToItsCaller) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      qm_absent_library_function(1, 2.5, "x", 3, 4.5);
      ADD_FAILURE() << "the call returned";
    } catch (const AppError& error) {
      EXPECT_EQ(error.code(), "SYS_010");
      EXPECT_NE(error.message().find("libqm-absent-for-test.so.3 could not be loaded"), std::string::npos)
          << error.message();
    }
  }
  EXPECT_THROW(load_absent_for_test(), AppError);
}

// The program run with a broken copy of libpq on its library path: each PostgreSQL command answers
// why, naming the library and the package, every time it is tried, and the other engines serve on.
TEST(DeferredLibrary, ABrokenClientLibraryFailsItsEnginesCommandsAndTheOthersServeOn) {
  const struct {
    const char* name;
    const char* expected;
  } cases[] = {
      {"lacks its functions", "it has no function PQ"},
      {"is no library", "file too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir libraries;
    if (std::string(c.name) == "is no library") {
      libraries.write_file("libpq.so.5", "");
    } else {
      Dl_info zlib{};
      ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "zlibVersion"), &zlib), 0);
      std::filesystem::copy_file(zlib.dli_fname, libraries.path() / "libpq.so.5");
    }
    const char* kept = std::getenv("LD_LIBRARY_PATH");
    const std::string kept_path = kept != nullptr ? kept : "";
    setenv("LD_LIBRARY_PATH", libraries.path().c_str(), 1);
    testing::QuillmereSession session;
    if (kept != nullptr) {
      setenv("LD_LIBRARY_PATH", kept_path.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }

    const Json pg = {{"name", "pg"},
                     {"type", "postgresql"},
                     {"config",
                      {{"type", "postgresql"},
                       {"host", "127.0.0.1"},
                       {"port", 9},
                       {"database", "postgres"},
                       {"auth", {{"type", "password"}, {"username", "u"}, {"password", "p"}}}}}};
    for (int attempt = 0; attempt < 2; ++attempt) {
      const Json refused = session.request("connections_test", {{"request", pg}});
      ASSERT_TRUE(refused.contains("err")) << refused.dump();
      const std::string message = refused["err"].value("message", "");
      EXPECT_NE(message.find("libpq.so.5 could not be loaded"), std::string::npos) << message;
      EXPECT_NE(message.find(c.expected), std::string::npos) << message;
      EXPECT_NE(message.find("package libpq5"), std::string::npos) << message;
    }

    const Json sample = session.request("connections_ensure_sample_db", Json::object());
    ASSERT_TRUE(sample.contains("ok")) << sample.dump();
    const Json created = session.request("connections_create",
                                         {{"data",
                                           {{"name", "Sample"},
                                            {"type", "sqlite"},
                                            {"config", {{"type", "sqlite"}, {"filePath", sample["ok"]}}}}}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    const std::string id = created["ok"].value("id", "");
    ASSERT_TRUE(session.request("connections_connect", {{"id", id}}).contains("ok"));
    const Json rows =
        session.request("db_queries_execute", {{"connectionId", id}, {"query", "SELECT 41 + 1 AS n"}});
    ASSERT_TRUE(rows.contains("ok")) << rows.dump();
    EXPECT_NE(rows["ok"].dump().find("42"), std::string::npos) << rows.dump();
    EXPECT_EQ(session.finish(), 0);
  }
}
#endif

}  // namespace
}  // namespace quillmere
