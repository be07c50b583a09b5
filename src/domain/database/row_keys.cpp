/*
 * Keeps the key text and its ends in step: between calls the text is exactly as long as the last
 * end says.
 */
#include "domain/database/row_keys.h"

#include <limits>
#include <stdexcept>

#include "support/json/json_text_append.h"

namespace quillmere {

void RowKeys::end_key() {
  // The key's bytes are already in text_, so a refused key is cut off again, back to the last end,
  // before the throw.
  if (text_.size() > std::numeric_limits<std::uint32_t>::max()) {
    text_.resize(ends_.empty() ? 0 : ends_.back());
    throw std::length_error("row keys: more than 4 GiB of key text");
  }
  ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void RowKeys::truncate(std::size_t count) {
  if (count >= ends_.size()) return;
  ends_.resize(count);
  text_.resize(count == 0 ? 0 : ends_.back());
}

void RowKeys::release() {
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  std::string().swap(text_);
  std::vector<std::uint32_t>().swap(ends_);
}

void RowKeys::append_json_text(std::string& out) const {
  out += '[';
  std::size_t begin = 0;
  for (std::size_t i = 0; i < ends_.size(); ++i) {
    if (i != 0) out += ',';
    append_json_string(out, std::string_view(text_).substr(begin, ends_[i] - begin));
    begin = ends_[i];
  }
  out += ']';
}

}  // namespace quillmere
