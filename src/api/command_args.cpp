#include "api/command_args.h"

#include <nlohmann/json.hpp>

namespace quillmere::api {

ArgsError::ArgsError(std::string_view key, std::string_view command, std::string_view reason)
    : text_("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " +
            std::string(reason)) {}

const Json* CommandArgs::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(key);
  if (it == args_.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace quillmere::api

namespace quillmere::api {

std::string read_string_arg(const Json& value) {
  if (!value.is_string()) throw std::runtime_error("invalid type: " + std::string(value.type_name()) + ", expected a string");
  return value.get<std::string>();
}

}  // namespace quillmere::api
