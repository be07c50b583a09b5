#include "support/json/json_text_writer.h"

namespace quillmere {

void JsonTextWriter::key(std::string_view name) {
  comma();
  out_ += '"';
  out_ += name;
  out_ += "\":";
  first_ = true;  // the value itself takes no comma
}

}  // namespace quillmere
