#pragma once

#include <string>
#include <string_view>

namespace quillmere {

// A secret text (a password held for the current run) whose memory is overwritten with zeros
// before it is released: first every byte of its length, then its whole capacity, so that no copy
// of the secret is left in the freed buffer. Copies are deliberate (copy()), moves leave the source
// empty and wiped. Not thread-safe; guard it like any value.
// Overwrites the text's whole buffer with zeros and empties it: for a plain string that briefly held
// a secret on its way somewhere else.
void wipe_text(std::string& text) noexcept;

// Wipes a plain string with wipe_text when the scope ends, however it ends. The string must
// outlive the guard.
class WipeTextOnExit {
 public:
  explicit WipeTextOnExit(std::string& text) : text_(text) {}
  ~WipeTextOnExit() { wipe_text(text_); }
  WipeTextOnExit(const WipeTextOnExit&) = delete;
  WipeTextOnExit& operator=(const WipeTextOnExit&) = delete;

 private:
  std::string& text_;
};

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  ~SecretText();
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  SecretText copy() const { return SecretText(text_); }
  std::string_view view() const { return text_; }
  // Wipes and empties the text.
  void wipe() noexcept;

 private:
  std::string text_;
};

}  // namespace quillmere
