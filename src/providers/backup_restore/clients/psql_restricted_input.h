#pragma once

#include <cstddef>
#include <fstream>
#include <string>

namespace quillmere {

// A plain SQL file as psql's standard input, in psql's restricted mode from the first byte: the
// stream opens with "\restrict" and a key of our own that the file cannot know, so every client-side
// command the file holds ("\!", "\o", "\copy ... program", "\i", ...) fails instead of running, and
// the file cannot leave the mode. The dump's own "\restrict KEY" line in its header (before any
// statement) is dropped, and so is every "\unrestrict" line with that same key (each leaves an
// empty line, so the file's lines keep their numbers after the one added); the rest reaches psql
// byte for byte.
class PsqlRestrictedInput {
 public:
  // Throws BACKUP_002 "Failed to read restore file: ..." when the file cannot be opened.
  explicit PsqlRestrictedInput(const std::string& path);

  // Fills the buffer with the next bytes; 0 at the end. Throws BACKUP_002 on a read failure.
  std::size_t read(char* buffer, std::size_t capacity);

 private:
  bool next_line();

  std::ifstream file_;
  std::string pending_;
  std::size_t offset_ = 0;
  bool in_header_ = true;
  std::string dump_key_;
};

}  // namespace quillmere
