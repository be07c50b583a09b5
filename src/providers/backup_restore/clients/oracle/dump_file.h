#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A file created new for a dump and written through an 8 KiB buffer: bytes reach the file when
// the buffer fills and at flush. Every failure throws BACKUP_001 "Failed to write backup file: {}"
// with the system's text; nothing is retried. Closes the file when dropped (unflushed bytes are
// lost: the caller removes an unfinished file).
class DumpFileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  // Creates `path`, failing when it exists, with mode 0666 before the umask.
  explicit DumpFileWriter(const std::filesystem::path& path);
  ~DumpFileWriter();
  DumpFileWriter(const DumpFileWriter&) = delete;
  DumpFileWriter& operator=(const DumpFileWriter&) = delete;

  void write(std::string_view bytes);
  void flush();
  // Flushes, then forces the file's data to stable storage.
  void sync();

 private:
  void write_through(std::string_view bytes);

  int fd_ = -1;
  std::string buffer_;
};

// The size of the file at `path`, none when it cannot be read.
std::optional<std::uint64_t> dump_file_size(const std::filesystem::path& path);

}  // namespace quillmere
