#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "support/json/json.h"

namespace quillmere::api {

// An argument the command cannot read. Answered with the framework's plain text, not an AppError:
// "invalid args `{key}` for command `{command}`: {reason}".
class ArgsError : public std::exception {
 public:
  ArgsError(std::string_view key, std::string_view command, std::string_view reason);
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// The argument object of one invocation, read by camel-case key.
class CommandArgs {
 public:
  CommandArgs(std::string_view command, const Json& args) : command_(command), args_(args) {}

  const std::string& command() const { return command_; }
  const Json& raw() const { return args_; }
  // The member under `key`, or null when it is missing.
  const Json* find(std::string_view key) const;

  // Reads a required argument with `read`, a value reader that throws std::runtime_error whose text is
  // the reason. A missing key (or null) fails with "command {} missing required key {}".
  template <class Read>
  auto required(std::string_view key, Read&& read) const {
    const Json* value = find(key);
    if (!value) throw ArgsError(key, command_, "command " + command_ + " missing required key " + std::string(key));
    return read_with(key, *value, std::forward<Read>(read));
  }

  // Reads an optional argument; a missing key or JSON null reads as absent.
  template <class Read>
  auto optional(std::string_view key, Read&& read) const -> std::optional<decltype(read(std::declval<const Json&>()))> {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    return read_with(key, *value, std::forward<Read>(read));
  }

 private:
  template <class Read>
  auto read_with(std::string_view key, const Json& value, Read&& read) const {
    try {
      return read(value);
    } catch (const std::runtime_error& e) {
      throw ArgsError(key, command_, e.what());
    }
  }

  std::string command_;
  const Json& args_;
};

}  // namespace quillmere::api

namespace quillmere::api {

// A text argument.
std::string read_string_arg(const Json& value);

}  // namespace quillmere::api
