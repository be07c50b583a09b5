/*
 * Reads a command's arguments through two views of one object: as the request wrote them, and with
 * oversized integers lowered to doubles.
 */
#include "api/command_args.h"

#include <nlohmann/json.hpp>

#include "support/json/json_exact_number.h"

namespace quillmere::api {

ArgsError::ArgsError(std::string_view key, std::string_view command, std::string_view reason)
    : text_("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + std::string(reason)) {}

CommandArgs::CommandArgs(std::string_view command, const Json& args)
    : command_(command), exact_(&args), args_(&args) {
  // Points args_ into this object's own lowered_, so a memberwise copy would still refer to the
  // original.
  if (json_holds_exact_numbers(args)) args_ = &lowered_.emplace(json_exact_numbers_as_doubles(args));
}

Json CommandArgs::required_exact(std::string_view key) const {
  const Json* value = json_find_member(*exact_, key);
  if (!value) throw ArgsError(key, command_, missing_required_key_reason(command_, key));
  return *value;
}

}  // namespace quillmere::api
