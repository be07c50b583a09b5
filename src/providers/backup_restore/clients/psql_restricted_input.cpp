/*
 * Feeds psql a restore script with a freshly keyed restrict line queued in front of it. read()
 * hands out pending_ in pieces no larger than the caller's buffer and asks next_line() for more
 * only once that text is used up. One line of the file is held at a time, so memory follows the
 * longest line, not the file size.
 */
#include "providers/backup_restore/clients/psql_restricted_input.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "support/crypto/random.h"
#include "support/error/backup_restore_errors.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

std::string random_key() {
  static constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<std::uint8_t, 48> bytes{};
  fill_random(bytes);
  std::string key;
  for (auto byte : bytes) key += kAlphabet[byte % kAlphabet.size()];
  return key;
}

// The key of a "\restrict KEY" / "\unrestrict KEY" line (`command` without the backslash), or empty.
std::string_view meta_key(std::string_view line, std::string_view command) {
  line = trim_space(line);
  if (line.size() < command.size() + 2 || line[0] != '\\' || line.substr(1, command.size()) != command)
    return {};
  // The length check leaves at least one character here, so rest[0] exists; "\restricted KEY"
  // stops at the blank test because rest starts with "e".
  auto rest = line.substr(command.size() + 1);
  if (rest[0] != ' ' && rest[0] != '\t') return {};
  return trim_space(rest);
}

}  // namespace

PsqlRestrictedInput::PsqlRestrictedInput(const std::string& path) : file_(path, std::ios::binary) {
  if (!file_) throw restore_file_read_error(std::strerror(errno));
  pending_ = "\\restrict " + random_key() + "\n";
}

bool PsqlRestrictedInput::next_line() {
  std::string line;
  while (std::getline(file_, line)) {
    // getline meets the end of the file only on a last line without a line feed, and then none is
    // added.
    const bool complete = !file_.eof();
    // A dropped line leaves its line feed, so psql counts the file's lines as the file does.
    if (in_header_) {
      auto key = meta_key(line, "restrict");
      if (!key.empty()) {
        dump_key_ = std::string(key);
        in_header_ = false;
        line.clear();
      }
      auto text = trim_space(line);
      // Blank lines and "--" comments keep the header open; the first other line closes it for
      // good.
      if (!text.empty() && !text.starts_with("--")) in_header_ = false;
    } else if (!dump_key_.empty() && meta_key(line, "unrestrict") == dump_key_) {
      line.clear();
    }
    pending_ = std::move(line);
    if (complete) pending_ += '\n';
    offset_ = 0;
    return true;
  }
  if (file_.bad()) throw restore_file_read_error(std::strerror(errno));
  return false;
}

// A capacity of zero would return 0 and look like the end of the input.
std::size_t PsqlRestrictedInput::read(char* buffer, std::size_t capacity) {
  while (offset_ == pending_.size()) {
    if (!next_line()) return 0;
  }
  const std::size_t n = std::min(capacity, pending_.size() - offset_);
  std::memcpy(buffer, pending_.data() + offset_, n);
  offset_ += n;
  return n;
}

}  // namespace quillmere
