#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/crypto/secret_text.h"

namespace quillmere {

// Passwords the user gave for the current run, by connection id. Memory only: never stored,
// logged or answered to the front end. A replaced or removed password is wiped before its memory
// is released. Thread-safe; each operation is one short critical section.
class RuntimePasswords {
 public:
  // Stores `password` (an empty text is a password like any other), wiping a replaced one.
  void store(const std::string& connection_id, std::string_view password);
  // A copy of the stored password.
  std::optional<SecretText> lookup(const std::string& connection_id) const;
  // Removes and wipes; an id without a password is no error.
  void remove(const std::string& connection_id);
  // Removes and wipes every password.
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, SecretText> passwords_;
};

}  // namespace quillmere
