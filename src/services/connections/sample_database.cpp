/*
 * Puts the embedded sample database on disk once and afterwards returns the path of whatever
 * already stands there. The bytes go to a uniquely named temporary file and are flushed with fsync
 * before a hard link gives them their final name; the temporary name is then removed, whether the
 * link was made or another call's copy came first.
 */
#include "services/connections/sample_database.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

constexpr char kCopyFailed[] = "Could not copy sample database: ";

[[noreturn]] void fail(const std::string& what, const std::string& reason) {
  throw AppError(AppErrorKind::SYS_001, what + reason);
}

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Writes the whole resource to a new file; false (errno set) on any failure.
bool write_file(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < bytes.size()) {
    // write may take fewer bytes than asked: if it takes 4096 of 10000, the next round writes the
    // remaining 5904 from offset 4096.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    written += static_cast<std::size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  const int saved = errno;
  const bool closed = ::close(fd) == 0;
  // A failed fsync is the first fault, so its errno is put back over what close may have set.
  if (!synced) errno = saved;
  return synced && closed;
}

}  // namespace

std::filesystem::path ensure_sample_database(const std::filesystem::path& data_dir) {
  const auto bytes = sample_database_bytes();
  if (bytes.empty()) fail("Sample database resource not found: ", "resources/quillmere-sample.db");

  const std::filesystem::path samples = data_dir / "samples";
  std::error_code ec;
  std::filesystem::create_directories(samples, ec);
  if (ec) fail("Could not create samples dir: ", ec.message());

  const std::filesystem::path target = samples / "quillmere-sample.db";
  struct stat info {};
  // lstat does not follow links, so even a dangling symlink under this name counts as present and
  // is left alone.
  if (::lstat(target.c_str(), &info) == 0) return target;

  const std::filesystem::path temp = samples / (".quillmere-sample.db." + random_uuid_v4() + ".tmp");
  if (!write_file(temp, bytes)) {
    // Read before unlink, which may overwrite errno.
    const std::string reason = errno_text();
    ::unlink(temp.c_str());
    fail(kCopyFailed, reason);
  }
  // link() never replaces: a copy made meanwhile by another call wins and ours is dropped.
  if (::link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) {
    const std::string reason = errno_text();
    ::unlink(temp.c_str());
    fail(kCopyFailed, reason);
  }
  ::unlink(temp.c_str());
  return target;
}

}  // namespace quillmere
