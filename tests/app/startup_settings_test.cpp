/*
 * Runs the real executable against a private data directory and checks which stored settings and
 * files shape its start. Each run is a separate process fed its requests on standard input, so a
 * setting written by one run can reach the next only through that directory. The tests therefore
 * store a value in one run and observe its effect in a later one, through standard error, the
 * reply lines or the exit status.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "build_config.h"
#include "support/process_runner.h"

namespace quillmere {
namespace {

using testing::json_lines;
using testing::run_quillmere;

class StartupSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests running in parallel apart; a directory left under a
    // reused id is removed before use.
    dir_ = std::filesystem::temp_directory_path() /
           ("qm-startup-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  testing::ProcessResult run(const std::string& input) {
    return run_quillmere({}, input, {"XDG_DATA_HOME=" + dir_.string()});
  }

  std::filesystem::path dir_;
};

// The level stored in the settings is the logger's from the next start on.
TEST_F(StartupSettingsTest, TheStoredLogLevelTakesEffectAtStartUp) {
  // This request serves as a probe: its log line shows up on standard error only once the level is
  // debug.
  const std::string get = R"({"id":2,"cmd":"connections_get","args":{"id":"none"}})"
                          "\n";
  EXPECT_EQ(run(get).err.find("connections get id=none"), std::string::npos);
  run(R"({"id":1,"cmd":"settings_set","args":{"key":"logging.level","value":"debug"}})"
      "\n");
  EXPECT_NE(run(get).err.find("connections get id=none"), std::string::npos);
  run(R"({"id":1,"cmd":"settings_set","args":{"key":"logging.level","value":"loud"}})"
      "\n");
  // The unknown level is reported at start, and the probe's line is gone again, so the earlier
  // debug level no longer applies.
  const auto unknown = run(get);
  EXPECT_NE(unknown.err.find("\"loud\" is not a log level"), std::string::npos) << unknown.err;
  EXPECT_EQ(unknown.err.find("connections get id=none"), std::string::npos);
}

// A request line over the stored bound is refused before it is parsed, to its id, and the next
// line is served.
TEST_F(StartupSettingsTest, ALineOverTheBoundIsRefusedToItsId) {
  run(R"({"id":1,"cmd":"settings_set","args":{"key":"protocol.max_request_line_bytes","value":"1000"}})"
      "\n");
  // 46 bytes before the filler, 5000 of filler and 3 after make 5049, without the newline.
  const std::string big =
      R"({"id":11,"cmd":"app_get_version","args":{"x":")" + std::string(5000, 'a') + "\"}}";
  const auto result = run(big + "\n" + R"({"id":12,"cmd":"app_get_version","args":{}})" + "\n");
  const auto lines = json_lines(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  const auto refused = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(refused["id"], 11);
  EXPECT_EQ(refused["err"],
            "request line of " + std::to_string(big.size()) + " bytes is over the limit of 1000 bytes");
  EXPECT_EQ(lines[1], R"({"id":12,"ok":"0.13.0"})");
}

// A planted link in place of the application database is refused, and its target keeps its mode.
TEST_F(StartupSettingsTest, AnApplicationDatabaseThatIsASymlinkIsRefused) {
  const auto target = dir_ / "elsewhere";
  // The temporary stream closes at the end of this statement, so the file exists before its mode
  // is set explicitly, whatever the umask.
  std::ofstream(target) << "x";
  ::chmod(target.c_str(), 0644);
  const auto data_dir = dir_ / build_config::kIdentifier;
  std::filesystem::create_directories(data_dir);
  std::filesystem::create_symlink(target, data_dir / "quillmere.db");
  const auto result = run(R"({"id":1,"cmd":"app_get_version","args":{}})"
                          "\n");
  EXPECT_NE(result.exit_status, 0);
  EXPECT_NE(result.err.find("is a symbolic link; refusing to follow it"), std::string::npos) << result.err;
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask drops the file type bits; a mode change made through the link would show here.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

}  // namespace
}  // namespace quillmere
