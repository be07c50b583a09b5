/*
 * Runs the real system opener with PATH pointing at directories of the test's own, once with a
 * small xdg-open script there and once with no tool. The script runs as a separate process, so the
 * first test polls its log for the arguments and then looks through /proc until no finished child
 * is left. That makes these tests depend on Linux.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "host/opener.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finished children of this process that nobody has reaped yet.
int zombie_children() {
  int zombies = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "stat");
    std::string line;
    // Some entries of /proc are not processes, and a process may end between the listing and the
    // read.
    if (!status || !std::getline(status, line)) continue;
    // The command name stands in parentheses and may contain a ")" itself, so the last one counts:
    // "12 (a) b) Z 7" leaves "Z 7", the state and the parent.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    zombies += parent == ::getpid() && state == 'Z';
  }
  return zombies;
}

// A stand-in xdg-open on PATH that writes its arguments, one a line, and exits.
TEST(SystemOpener, StartsTheToolWithOneArgumentPerPathAndReapsIt) {
  TempDir dir;
  const fs::path log = dir.path() / "calls.txt";
  const fs::path tool = dir.write_file(
      "bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> '" + log.string() + "'; done\n");
  fs::permissions(tool, fs::perms::owner_all);
  // The script's folder comes first, so it wins over an installed xdg-open.
  ScopedEnv path("PATH", (dir.path() / "bin").string() + ":/usr/bin:/bin");
  const auto opener = host::system_opener();
  opener->open({"-R", "/tmp/some dir/file.sql"});
  opener->open({"/tmp/a folder"});
  std::string text;
  // Waits up to 5 seconds for both paths, since the two children may write in either order.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), {});
    if (text.find("a folder") != std::string::npos && text.find("some dir") != std::string::npos) break;
    std::this_thread::sleep_for(50ms);
  }
  // A reveal cannot select the item here: its folder opens.
  EXPECT_NE(text.find("/tmp/some dir\n"), std::string::npos) << text;
  EXPECT_NE(text.find("/tmp/a folder\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("-R"), std::string::npos) << text;
  int zombies = zombie_children();
  // Reaping may lag behind the script's output, so zombies get up to 2 seconds to disappear.
  for (int i = 0; i < 40 && zombies > 0; ++i) {
    std::this_thread::sleep_for(50ms);
    zombies = zombie_children();
  }
  EXPECT_EQ(zombies, 0);
}

TEST(SystemOpener, MissingToolIsAStartFailure) {
  TempDir dir;
  // PATH holds just an empty directory, so the lookup of the tool must fail and reach the caller
  // as ENOENT.
  ScopedEnv path("PATH", dir.path().string());
  try {
    host::system_opener()->open({"/tmp"});
    ADD_FAILURE() << "a missing tool started";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

}  // namespace
}  // namespace quillmere::testing
