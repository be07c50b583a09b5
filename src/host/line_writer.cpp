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
  bool ok = true;
  for (std::string_view part : parts)
    ok = std::fwrite(part.data(), 1, part.size(), out_) == part.size() && ok;
  return std::fflush(out_) == 0 && ok;
}

}  // namespace quillmere::host
