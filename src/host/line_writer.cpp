#include "host/line_writer.h"

#include <nlohmann/json.hpp>

namespace quillmere::host {

bool LineWriter::write(const Json& value) {
  // Invalid UTF-8 from a server must not kill the reply: replace it.
  std::string line = value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  line += '\n';
  std::lock_guard lock(mutex_);
  bool ok = std::fwrite(line.data(), 1, line.size(), out_) == line.size();
  return std::fflush(out_) == 0 && ok;
}

}  // namespace quillmere::host
