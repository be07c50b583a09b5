// Secrets do not outlive their use in the program's memory: a core file of the running process,
// taken after the requests that handled them, holds none of them (a stored password unsealed for
// a connect that failed, a password given to connections_update, one given to connections_test).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/process_session.h"
#include "support/temp_dir.h"

namespace quillmere::testing {
namespace {

// A loopback port with nothing behind it, so every connect fails after the secret was used.
constexpr int kClosedPort = 9;

Json pg_form(const std::string& name, const std::string& password) {
  return {{"name", name},
          {"type", "postgresql"},
          {"config",
           {{"type", "postgresql"},
            {"host", "127.0.0.1"},
            {"port", kClosedPort},
            {"database", "postgres"},
            {"ssl", {{"mode", "disable"}}},
            {"auth", {{"type", "password"}, {"username", "qm_secret_user"}, {"password", password}}}}}};
}

// The core file of process `pid`, written by gdb's gcore; none when gcore is missing or cannot
// attach here (a container without ptrace rights).
std::optional<std::string> core_of(pid_t pid, const std::filesystem::path& dir, std::string& why) {
  const std::filesystem::path prefix = dir / "core";
  const std::string command = "gcore -o " + prefix.string() + " " + std::to_string(pid) + " >" +
                              (dir / "gcore.log").string() + " 2>&1";
  const int status = std::system(command.c_str());
  const std::filesystem::path file = prefix.string() + "." + std::to_string(pid);
  if (status != 0 || !std::filesystem::exists(file)) {
    std::ifstream log(dir / "gcore.log");
    why = "gcore could not write a core of the program: " +
          std::string(std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>());
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(file);
  return bytes;
}

// The bytes with everything unprintable shown as '.'.
std::string printable(std::string bytes) {
  for (char& c : bytes) {
    if (c < 32 || c > 126) c = '.';
  }
  return bytes;
}

TEST(SecretsInMemory, NoCoreOfTheProgramHoldsASecretAfterItsUse) {
  if (std::system("command -v gcore >/dev/null 2>&1") != 0) GTEST_SKIP() << "gcore (gdb) is not installed";
  const std::string stored = "qmStoredSecret" + std::to_string(::getpid()) + "Zq";
  const std::string updated = "qmUpdatedSecret" + std::to_string(::getpid()) + "Zq";
  const std::string tested = "qmTestedSecret" + std::to_string(::getpid()) + "Zq";
  TempDir scratch;
  std::string id;
  std::filesystem::path home;
  {
    // The stored password is given in an earlier run, so that the next one meets it only sealed.
    QuillmereSession first;
    const Json created = first.request("connections_create", {{"data", pg_form("Secret", stored)}});
    ASSERT_TRUE(created.contains("ok")) << created.dump();
    id = created["ok"]["id"];
    ASSERT_EQ(first.finish(20), 0);
    home = scratch.path() / "home";
    std::filesystem::copy(first.home_dir(), home, std::filesystem::copy_options::recursive);
  }
  QuillmereSession session(home);
  // After each step a core of the running program is searched for the secrets it handled.
  const auto expect_no_copies = [&](const std::vector<std::string>& secrets, const char* step) {
    std::string why;
    const std::optional<std::string> core = core_of(session.pid(), scratch.path(), why);
    if (!core) GTEST_SKIP() << why;
    for (const std::string& secret : secrets) {
      std::size_t copies = 0;
      std::string seen;  // what surrounds each copy, to tell where it was left
      for (std::size_t at = core->find(secret); at != std::string::npos; at = core->find(secret, at + 1)) {
        ++copies;
        seen += "\n  " + printable(core->substr(at < 48 ? 0 : at - 48, 48 + secret.size() + 48));
      }
      EXPECT_EQ(copies, 0u) << step << ": " << secret << seen;
    }
  };
  EXPECT_TRUE(session.request("connections_connect", {{"id", id}}).contains("err"));
  expect_no_copies({stored}, "a failed connect with the stored password");
  EXPECT_TRUE(session.request("connections_update", {{"id", id}, {"data", pg_form("Secret", updated)}})
                  .contains("ok"));
  EXPECT_TRUE(session.request("connections_connect", {{"id", id}}).contains("err"));
  const Json test = session.request("connections_test", {{"request", pg_form("Probe", tested)}});
  EXPECT_TRUE(test.contains("err")) << test.dump();
  expect_no_copies({stored, updated, tested}, "an update, a connect and a test");
  EXPECT_EQ(session.finish(20), 0);
}

}  // namespace
}  // namespace quillmere::testing
