#include "host/line_writer.h"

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

}  // namespace

bool LineWriter::write(const Json& value) {
  std::string line;
  append_json(line, value);
  line += '\n';
  return write_line(line);
}

bool LineWriter::write_pair(std::string_view first_key, const Json& first, std::string_view second_key,
                            const Json& second) {
  std::string line = "{";
  append_key(line, first_key);
  append_json(line, first);
  line += ',';
  append_key(line, second_key);
  append_json(line, second);
  line += "}\n";
  return write_line(line);
}

bool LineWriter::write_line(const std::string& line) {
  std::lock_guard lock(mutex_);
  bool ok = std::fwrite(line.data(), 1, line.size(), out_) == line.size();
  return std::fflush(out_) == 0 && ok;
}

}  // namespace quillmere::host
