#pragma once

#include <fmt/core.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// A failed file operation of an export: the system's error number.
struct IoError {
  int code = 0;

  // The system's description and the number: "Permission denied (os error 13)".
  std::string text() const;
};

// An export's output file, written through a buffer of 8192 bytes. I/O failures are values; the
// first one is kept and every later operation answers it again, so a writer may check once at a
// convenient point. Move-only; closes the file (dropping unflushed bytes) when it goes.
class OutputFile {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the file, truncating one that exists, with the bits 0666 before the process's mask.
  static std::optional<IoError> create(const std::filesystem::path& path, OutputFile& out);

  std::optional<IoError> write(std::string_view bytes);
  // Writes out the buffer.
  std::optional<IoError> flush();
  // Writes out the buffer and closes the file.
  std::optional<IoError> close();

 private:
  std::optional<IoError> write_all(std::string_view bytes);

  int fd_ = -1;
  std::string buffer_;
  std::optional<IoError> failed_;
};

// Writes the formatted text; the file's first I/O error, if any.
template <typename... Args>
std::optional<IoError> export_writer_write_fmt(OutputFile& file, fmt::format_string<Args...> format,
                                               Args&&... args) {
  return file.write(fmt::format(format, std::forward<Args>(args)...));
}

// Throws EXPORT_001 "Write error: {text}" for a failed write; nothing otherwise.
void write_result_to_app_error(const std::optional<IoError>& outcome);

// Throws EXPORT_001 with the system's text alone, as the export file writers report a file that
// cannot be created, written or closed.
[[noreturn]] void throw_export_io_error(const IoError& error);

}  // namespace quillmere
