#include "api/command_args.h"

#include <nlohmann/json.hpp>

namespace quillmere::api {

ArgsError::ArgsError(std::string_view key, std::string_view command, std::string_view reason)
    : text_("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
            "`: " + std::string(reason)) {}

}  // namespace quillmere::api
