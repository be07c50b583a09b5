#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "support/json/arg_reader.h"
#include "support/json/json.h"
#include "support/json/value_reader.h"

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
  // `args` must outlive this. When it holds integers past 64 bits kept as their digits (the
  // request reader's), every reader but required_exact gets them as doubles.
  CommandArgs(std::string_view command, const Json& args);
  CommandArgs(const CommandArgs&) = delete;
  CommandArgs& operator=(const CommandArgs&) = delete;

  const std::string& command() const { return command_; }
  const Json& raw() const { return *args_; }

  // A required argument as the request wrote it, an integer past 64 bits kept as its digits
  // (support/json/json_exact_number.h): for the values a command binds into a row, which no
  // double may round.
  Json required_exact(std::string_view key) const;

  // A required argument read as T (support/json/value_reader.h). A missing key fails with
  // "command {} missing required key {}"; a present one, JSON null included, is read as T.
  template <class T>
  T required(std::string_view key) const {
    return required(key, [](const Json& value) { return read_json<T>(value); });
  }
  // An optional argument; a missing key and JSON null both read as absent.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    return read_with(key, [&] { return read_opt_arg<T>(*args_, key); });
  }

  // The same with a reader of the caller's, which throws std::runtime_error (JsonReadError) whose text
  // is the reason.
  template <class Read>
  auto required(std::string_view key, Read&& read) const {
    const Json* value = json_find_member(*args_, key);
    if (!value) throw ArgsError(key, command_, missing_required_key_reason(command_, key));
    return read_with(key, [&] { return read(*value); });
  }

 private:
  template <class Body>
  auto read_with(std::string_view key, Body&& body) const {
    try {
      return body();
    } catch (const std::runtime_error& e) {
      throw ArgsError(key, command_, e.what());
    }
  }

  std::string command_;
  const Json* exact_;
  // The arguments with those integers as doubles; only when the request had one.
  std::optional<Json> lowered_;
  const Json* args_;
};

}  // namespace quillmere::api
