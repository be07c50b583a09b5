/*
 * Words the reason given when a command lacks a required key, naming both.
 */
#include "support/json/arg_reader.h"

namespace quillmere {

std::string missing_required_key_reason(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

}  // namespace quillmere
