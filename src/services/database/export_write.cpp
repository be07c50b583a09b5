/*
 * Collects export output in memory and hands it to a file descriptor in larger pieces. The bytes
 * go from write through the buffer to write_all, the one place that calls the system's write.
 * Success from write may only mean that the bytes are buffered, so a caller has to call close and
 * check its outcome.
 */
#include "services/database/export_write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/error/app_error.h"

namespace quillmere {

std::string IoError::text() const {
  return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), failed_(std::move(other.failed_)) {
  // Leaves one owner, so the source's destructor does not close this descriptor.
  other.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    failed_ = std::move(other.failed_);
    other.fd_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<IoError> OutputFile::create(const std::filesystem::path& path, OutputFile& out) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return IoError{errno};
  // Closes whatever `out` held and clears its stored error; a failed open returns earlier and
  // leaves `out` as it was.
  out = OutputFile();
  out.fd_ = fd;
  out.buffer_.reserve(kBufferSize);
  return std::nullopt;
}

std::optional<IoError> OutputFile::write(std::string_view bytes) {
  if (failed_) return failed_;
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return std::nullopt;
  }
  if (auto error = flush()) return error;
  // With 100 bytes buffered, 8100 more exceed 8192: the 100 are written and the 8100 buffered. A
  // piece of 9000 bypasses the buffer.
  if (bytes.size() >= kBufferSize) return write_all(bytes);
  buffer_.append(bytes);
  return std::nullopt;
}

std::optional<IoError> OutputFile::flush() {
  if (failed_) return failed_;
  const std::optional<IoError> outcome = write_all(buffer_);
  buffer_.clear();
  return outcome;
}

std::optional<IoError> OutputFile::close() {
  std::optional<IoError> outcome = flush();
  if (fd_ >= 0) {
    // A flush error came first, so it wins over a close error.
    if (::close(fd_) != 0 && !outcome) outcome = IoError{errno};
    fd_ = -1;
  }
  if (outcome && !failed_) failed_ = outcome;
  return outcome;
}

std::optional<IoError> OutputFile::write_all(std::string_view bytes) {
  // After close, even an empty flush answers EBADF.
  if (fd_ < 0) failed_ = IoError{EBADF};
  while (!failed_ && !bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      failed_ = IoError{errno};
    } else {
      // The system may accept only part; the loop goes on with the rest.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  return failed_;
}

void write_result_to_app_error(const std::optional<IoError>& outcome) {
  if (outcome) throw AppError(AppErrorKind::EXPORT_001, "Write error: " + outcome->text());
}

void throw_export_io_error(const IoError& error) { throw AppError(AppErrorKind::EXPORT_001, error.text()); }

}  // namespace quillmere
