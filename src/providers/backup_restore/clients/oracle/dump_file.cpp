/*
 * Keeps a new file's bytes in memory and passes them to the system in the order they were given. A
 * write goes into the buffer while it fits; otherwise the buffer is emptied first, so that a large
 * piece can go straight through without overtaking earlier bytes. What is still buffered reaches
 * the file only through flush or sync.
 */
#include "providers/backup_restore/clients/oracle/dump_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "providers/backup_restore/clients/oracle/dump_frame.h"
#include "support/error/os_error_text.h"

namespace quillmere {

DumpFileWriter::DumpFileWriter(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd_ < 0) throw dump_write_error(os_error_text(errno));
  buffer_.reserve(kBufferSize);
}

DumpFileWriter::~DumpFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void DumpFileWriter::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  // With 8000 bytes buffered and 300 arriving, the 8000 go out first and the 300 start the next
  // buffer.
  flush();
  if (bytes.size() >= kBufferSize) {
    write_through(bytes);
  } else {
    buffer_.append(bytes);
  }
}

void DumpFileWriter::flush() {
  write_through(buffer_);
  buffer_.clear();
}

void DumpFileWriter::sync() {
  flush();
  if (::fsync(fd_) != 0) throw dump_write_error(os_error_text(errno));
}

void DumpFileWriter::write_through(std::string_view bytes) {
  while (!bytes.empty()) {
    // The system may take fewer bytes than asked, so the loop goes on with the rest.
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw dump_write_error(os_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::optional<std::uint64_t> dump_file_size(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace quillmere
