#include "services/crypto/master_key.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/crypto/argon2id.h"
#include "support/crypto/random.h"
#include "support/error/app_error.h"
#include "support/error/encryption_errors.h"

namespace quillmere {
namespace {

constexpr const char* kKeyFileName = "credential.key";
// Part of every credential key: changing it makes every stored secret unreadable.
constexpr std::string_view kCredentialSalt = "ombra-lute-r7-pinwheel";
constexpr Argon2idParams kCredentialKdf{19456, 2, 1};

// Loaded or created keys by canonical directory; filled only on success, never cleared.
std::mutex master_key_cache_mutex;
std::map<std::string, Key32> master_key_cache;

AppError enc003(std::string message) {
  return app_error_with_message(AppErrorKind::ENC_003, std::move(message));
}

// "{what}: {the system's text} (os error N)"
AppError enc003_os(std::string_view what, int error) {
  return enc003(fmt::format("{}: {} (os error {})", what, std::strerror(error), error));
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void write_all(int fd, const Key32& key) {
  std::size_t done = 0;
  while (done < key.size()) {
    const ssize_t n = ::write(fd, key.data() + done, key.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw master_key_write_error(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  while (::fsync(fd) != 0) {
    if (errno != EINTR) throw master_key_write_error(errno);
  }
}

// Writes a fresh key beside the final name and links it into place. Answers the key that the
// final name holds afterwards: ours, or the one of a process that linked first.
Key32 create_master_key(const std::filesystem::path& dir, const std::filesystem::path& key_path) {
  Key32 key{};
  fill_random(key);
  std::string temp = (dir / "credential.key.tmp-XXXXXX").string();
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) throw master_key_create_error(errno);
  struct TempGuard {
    const std::string& path;
    ~TempGuard() { ::unlink(path.c_str()); }
  } remove_temp{temp};

  if (::fchmod(fd.get(), 0600) != 0) {
    throw master_key_create_error(errno);
  }
  write_all(fd.get(), key);
  if (::link(temp.c_str(), key_path.c_str()) == 0) {
    // Make the new name itself durable, not just the file's bytes.
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) ::fsync(dir_fd.get());
    return key;
  }
  const int error = errno;
  secure_wipe(key.data(), key.size());
  if (error != EEXIST) throw master_key_create_error(error);
  std::optional<Key32> winner = load_master_key(key_path);
  if (!winner) throw enc003("Master key file vanished after a lost create race");
  return *winner;
}

// Removes the temporary key files that a start killed between creating and removing its
// temporary left behind: a second name of the key itself, or a key that was never linked. A file
// younger than a minute may still belong to a process starting now, and is left to it.
void remove_stale_key_temp_files(const std::filesystem::path& dir, const std::filesystem::path& key_path) {
  constexpr std::string_view kTempPrefix = "credential.key.tmp-";
  constexpr time_t kInUseSeconds = 60;
  struct stat key_st {};
  const bool have_key = ::lstat(key_path.c_str(), &key_st) == 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kTempPrefix)) continue;
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const bool same_as_key = have_key && st.st_dev == key_st.st_dev && st.st_ino == key_st.st_ino;
    if (same_as_key || st.st_mtime + kInUseSeconds < ::time(nullptr)) ::unlink(entry.path().c_str());
  }
}

}  // namespace

std::optional<Key32> load_master_key(const std::filesystem::path& key_file) {
  // Non-blocking, so that a FIFO in the key's place cannot stall start-up.
  Fd fd(::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) throw enc003("Master key path is a symlink; refusing to follow it");
    throw enc003_os("Failed to open master key file", errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw enc003_os("Failed to stat master key file", errno);
  if (!S_ISREG(st.st_mode)) {
    throw enc003("Master key path is not a regular file; refusing to use it");
  }
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0600) != 0) {
    throw enc003_os("Failed to secure master key file permissions", errno);
  }
  // One byte more than a key tells a long file from a good one; the length reported is the file's.
  Key32 key{};
  std::uint8_t extra[64];
  std::size_t total = 0;
  for (;;) {
    std::uint8_t* target = total < key.size() ? key.data() + total : extra;
    const std::size_t room = total < key.size() ? key.size() - total : sizeof extra;
    const ssize_t n = ::read(fd.get(), target, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw enc003_os("Failed to read master key file", errno);
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
  }
  secure_wipe(extra, sizeof extra);
  if (total != key.size()) {
    secure_wipe(key.data(), key.size());
    throw enc003(fmt::format("Master key has wrong length: {} bytes (expected 32)", total));
  }
  return key;
}

Key32 load_or_create_master_key(const std::filesystem::path& app_data_dir) {
  std::error_code ec;
  std::filesystem::create_directories(app_data_dir, ec);
  if (ec) throw enc003(fmt::format("Failed to create app data directory for master key: {}", ec.message()));
  std::filesystem::path dir = std::filesystem::canonical(app_data_dir, ec);
  if (ec) dir = app_data_dir;

  std::lock_guard lock(master_key_cache_mutex);
  if (auto it = master_key_cache.find(dir.string()); it != master_key_cache.end()) {
    return it->second;
  }

  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) {
    throw enc003_os("Failed to stat app data directory for master key", errno);
  }
  if ((st.st_mode & 022) != 0 && ::chmod(dir.c_str(), (st.st_mode & 07777) & ~mode_t{022}) != 0) {
    throw enc003_os("Failed to secure app data directory permissions", errno);
  }

  const std::filesystem::path key_path = dir / kKeyFileName;
  remove_stale_key_temp_files(dir, key_path);
  std::optional<Key32> key = load_master_key(key_path);
  if (!key) key = create_master_key(dir, key_path);
  master_key_cache.emplace(dir.string(), *key);
  return *key;
}

Key32 derive_credential_key(const Key32& master_key) {
  try {
    return argon2id_hash(master_key, kCredentialSalt, kCredentialKdf);
  } catch (const std::runtime_error& e) {
    throw app_error_with_message(AppErrorKind::ENC_004, fmt::format("Argon2id failed: {}", e.what()));
  }
}

}  // namespace quillmere
