#include "host/line_writer.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <string>

namespace quillmere::host {
namespace {

// Invalid UTF-8 from a server must not kill the line: replace it.
void append_json(std::string& line, const Json& value) {
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char>(line), ' ',
                                                nlohmann::detail::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
}

void append_key(std::string& line, std::string_view key) {
  line += '"';
  line += key;
  line += "\":";
}

// Writes every part to `fd`, as few system calls as the kernel takes: a reader of a pipe wakes once
// for a line rather than once per stream buffer. Partial writes resume where they stopped.
bool write_parts(int fd, const std::vector<std::string_view>& parts) {
  std::vector<iovec> pending;
  pending.reserve(parts.size());
  for (std::string_view part : parts) {
    if (!part.empty()) pending.push_back(iovec{const_cast<char*>(part.data()), part.size()});
  }
  std::size_t first = 0;
  while (first < pending.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(pending.size() - first, IOV_MAX));
    const ssize_t written = ::writev(fd, pending.data() + first, count);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = static_cast<std::size_t>(written);
    while (first < pending.size() && left >= pending[first].iov_len) left -= pending[first++].iov_len;
    if (left > 0) {
      pending[first].iov_base = static_cast<char*>(pending[first].iov_base) + left;
      pending[first].iov_len -= left;
    }
  }
  return true;
}

}  // namespace

bool LineWriter::write(const Message& value) {
  if (!value.value()) {
    std::vector<std::string_view> parts = value.text_parts();
    parts.push_back("\n");
    return write_line(parts);
  }
  std::string line;
  append_json(line, *value.value());
  line += '\n';
  return write_line({std::string_view(line)});
}

bool LineWriter::write_pair(std::string_view first_key, const Json& first, std::string_view second_key,
                            const Message& second) {
  std::string line = "{";
  append_key(line, first_key);
  append_json(line, first);
  line += ',';
  append_key(line, second_key);
  // Text written already goes out as it is, never copied into the line: it can be a result of
  // hundreds of thousands of rows.
  if (!second.value()) {
    std::vector<std::string_view> parts{line};
    parts.insert(parts.end(), second.text_parts().begin(), second.text_parts().end());
    parts.push_back("}\n");
    return write_line(parts);
  }
  append_json(line, *second.value());
  line += "}\n";
  return write_line({std::string_view(line)});
}

void LineWriter::close() {
  std::lock_guard lock(mutex_);
  out_ = nullptr;
}

bool LineWriter::write_line(const std::vector<std::string_view>& parts) {
  std::lock_guard lock(mutex_);
  if (!out_) return false;
  // Whatever the stream still buffers goes out first, so lines keep their order.
  if (std::fflush(out_) != 0) return false;
  const int fd = ::fileno(out_);
  if (fd >= 0) return write_parts(fd, parts);
  bool ok = true;
  for (std::string_view part : parts)
    ok = std::fwrite(part.data(), 1, part.size(), out_) == part.size() && ok;
  return std::fflush(out_) == 0 && ok;
}

}  // namespace quillmere::host
