#pragma once

#include <cstdint>
#include <string>

namespace quillmere {

// What a validator decides about one statement the AI model wrote.
struct StatementVerdict {
  enum class Kind : std::uint8_t {
    Allowed,            // may run as written
    AllowedAs,          // may run as `text` instead
    NeedsConfirmation,  // writes: proposed to the user, never run by a tool; `text` says why
    Rejected,           // refused; `text` says why
  };

  Kind kind;
  std::string text;

  static StatementVerdict allowed() { return {Kind::Allowed, {}}; }
  static StatementVerdict allowed_as(std::string replacement) {
    return {Kind::AllowedAs, std::move(replacement)};
  }
  static StatementVerdict needs_confirmation(std::string reason) {
    return {Kind::NeedsConfirmation, std::move(reason)};
  }
  static StatementVerdict rejected(std::string reason) { return {Kind::Rejected, std::move(reason)}; }

  bool operator==(const StatementVerdict&) const = default;
};

}  // namespace quillmere
