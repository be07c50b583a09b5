/*
 * Covers creating, loading and checking the master key file, and deriving the credential key from
 * it. Most tests prepare a temporary directory with a particular file, mode or link, call
 * load_or_create_master_key, and then look at both the result and what is left on disk. Refusals
 * must carry ENC_003 and leave the offending file as it was. The last test forks several processes
 * on one empty directory and compares the keys they derive.
 */
#include "services/crypto/master_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "storage_test_util.h"
#include "support/error/app_error.h"

namespace quillmere::testing_storage {
namespace {

// lstat does not follow links, so a symlink would report its own mode. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

void write_file(const std::filesystem::path& path, const std::string& bytes, mode_t mode) {
  // The temporary stream is destroyed at the end of this statement, so the bytes are written out
  // before chmod sets the exact mode, whatever the umask.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Returns the message for comparison and checks the code on the way; "no error" means the key was
// accepted.
std::string error_message(const std::filesystem::path& dir) {
  try {
    load_or_create_master_key(dir);
  } catch (const AppError& e) {
    EXPECT_EQ(e.code(), "ENC_003");
    return e.message();
  }
  return "no error";
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(MasterKey, FirstStartCreatesAnOwnerOnlyKeyFile) {
  TempDir home;
  const auto dir = home.path() / "share" / "com.quillmere.desktop";
  const Key32 key = load_or_create_master_key(dir);
  const auto file = dir / "credential.key";
  EXPECT_EQ(std::filesystem::file_size(file), 32u);
  EXPECT_EQ(mode_of(file), 0600u);
  // The key file stands alone, so no temporary file may stay behind after creation.
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"credential.key"});
  EXPECT_EQ(load_master_key(file), key);

  // Within the process the key stays the one first loaded, file or no file.
  std::filesystem::remove(file);
  EXPECT_EQ(load_or_create_master_key(dir), key);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(MasterKey, DirectoryLosesGroupAndOtherWrite) {
  // 0777 loses the two write bits and becomes 0755, while 0700 stays as it is, so permissions are
  // only taken away and never widened.
  for (const auto& [before, after] : {std::pair{0777u, 0755u}, std::pair{0700u, 0700u}}) {
    TempDir home;
    const auto dir = home.path() / "data";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), before);
    load_or_create_master_key(dir);
    EXPECT_EQ(mode_of(dir), after) << std::oct << before;
  }
}

TEST(MasterKey, LooseKeyFileIsTightenedAndUsed) {
  TempDir dir;
  const std::string bytes(32, 'k');
  // Group and other can read this file. It is repaired to 0600 rather than refused, and its bytes
  // still serve as the key.
  write_file(dir.path() / "credential.key", bytes, 0644);
  const Key32 key = load_or_create_master_key(dir.path());
  EXPECT_EQ(std::string(key.begin(), key.end()), bytes);
  EXPECT_EQ(mode_of(dir.path() / "credential.key"), 0600u);
}

TEST(MasterKey, WrongLengthIsRefusedAndLeftAlone) {
  // An empty file counts as a wrong length, not as a missing key, so it is not replaced by a new
  // one. 31 and 33 lie on either side of the valid size.
  for (std::size_t length : {0u, 31u, 33u}) {
    TempDir dir;
    const std::string bytes(length, 'x');
    write_file(dir.path() / "credential.key", bytes, 0600);
    EXPECT_EQ(error_message(dir.path()),
              "Master key has wrong length: " + std::to_string(length) + " bytes (expected 32)");
    std::ifstream in(dir.path() / "credential.key", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes);
  }
}

TEST(MasterKey, SymlinkAndDirectoryAreRefused) {
  TempDir dir;
  const auto target = dir.path() / "elsewhere";
  std::filesystem::create_directory(target);
  // The target has a valid length, so only the link can cause the refusal. Its loose 0644 mode
  // would turn into 0600 if the link were followed.
  write_file(target / "good.key", std::string(32, 'g'), 0644);

  const auto linked = dir.path() / "linked";
  std::filesystem::create_directory(linked);
  std::filesystem::create_symlink(target / "good.key", linked / "credential.key");
  EXPECT_EQ(error_message(linked), "Master key path is a symlink; refusing to follow it");
  EXPECT_EQ(mode_of(target / "good.key"), 0644u) << "the link's target was touched";

  const auto nested = dir.path() / "nested";
  std::filesystem::create_directories(nested / "credential.key");
  EXPECT_EQ(error_message(nested), "Master key path is not a regular file; refusing to use it");
}

TEST(MasterKey, DerivationIsArgon2idOfTheMasterKey) {
  Key32 master{};
  for (std::size_t i = 0; i < master.size(); ++i) master[i] = static_cast<std::uint8_t>(i);
  // The result is fixed for a given master key. Changing the salt or a cost parameter would give a
  // different credential key for the same file.
  const Key32 derived = derive_credential_key(master);
  // Python's cryptography: Argon2id(salt=b"ombra-lute-r7-pinwheel", length=32, iterations=2,
  // lanes=1, memory_cost=19456).derive(bytes(range(32)))
  const Key32 expected = {0x1e, 0x84, 0x16, 0x43, 0x48, 0x25, 0x1b, 0x73, 0xfa, 0x8a, 0x3b,
                          0xcc, 0x03, 0x37, 0xdf, 0x29, 0xea, 0x02, 0x35, 0x33, 0x9b, 0x4d,
                          0xe8, 0xb8, 0x11, 0x7b, 0xc3, 0xac, 0x83, 0xb5, 0x2f, 0x98};
  EXPECT_EQ(derived, expected);
}

// Processes that start at once on an empty directory all end with the one key on disk.
TEST(MasterKey, RacingProcessesAgreeOnOneKey) {
  constexpr int kProcesses = 8;
  TempDir home;
  const auto dir = home.path() / "race";
  // This pipe is the starting gate: children block reading it until no process holds its write end
  // open.
  int start[2];
  ASSERT_EQ(::pipe(start), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < kProcesses; ++i) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(start[1]);
      // The child has just closed its inherited write end; if it kept it, end of file would never
      // arrive. A read of 0 is therefore the start signal, and only a negative result is an error.
      char go;
      if (::read(start[0], &go, 1) < 0) ::_exit(2);
      try {
        // The child leaves through _exit on all paths, so it runs none of the destructors or exit
        // handlers it inherited and never continues into the parent's part of the test.
        const Key32 derived = derive_credential_key(load_or_create_master_key(dir));
        if (::write(out[1], derived.data(), derived.size()) != 32) ::_exit(3);
        ::_exit(0);
      } catch (...) {
        ::_exit(1);
      }
    }
    ::close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ::close(start[0]);
  ::close(start[1]);  // every child sees end of file and starts together

  std::vector<std::string> derived;
  for (const auto& [pid, fd] : children) {
    char buffer[32];
    // The parent closed its write end before forking the next child, so a child that dies without
    // writing yields end of file here instead of a hang.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // A failed or empty read is stored as an empty string, keeping one entry per child.
    derived.emplace_back(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  for (const auto& key : derived) EXPECT_EQ(key, derived.front());
  // Needed because eight empty strings would also agree with each other.
  EXPECT_EQ(derived.front().size(), 32u);
  // Ties the shared result to the file on disk, and not merely to agreement among the children.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(
                            derive_credential_key(*load_master_key(dir / "credential.key")).data()),
                        32),
            derived.front());
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"credential.key"});
}

}  // namespace
}  // namespace quillmere::testing_storage
