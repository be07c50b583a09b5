#include "support/crypto/secret_text.h"

#include "support/crypto/bytes.h"

namespace quillmere {

SecretText::SecretText(std::string_view text) : text_(text) {}

SecretText::~SecretText() { wipe(); }

// A short text lives in the object's inline buffer, which a swap copies and leaves behind: the
// source is wiped after it.
SecretText::SecretText(SecretText&& other) noexcept {
  text_.swap(other.text_);
  other.wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this == &other) return *this;
  wipe();
  text_.swap(other.text_);
  other.wipe();
  return *this;
}

void wipe_text(std::string& text) noexcept {
  secure_wipe(text.data(), text.size());
  text.clear();
  // The whole buffer, terminating byte included; for a short text this is the inline buffer.
  secure_wipe(text.data(), text.capacity() + 1);
}

void SecretText::wipe() noexcept { wipe_text(text_); }

}  // namespace quillmere
