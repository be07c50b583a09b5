#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "support/error/app_error.h"

namespace quillmere {

struct ShellValue;
struct ShellEntry;

// Entries in written order; a repeated key stays repeated.
using ShellObject = std::vector<ShellEntry>;
using ShellArray = std::vector<ShellValue>;

// A non-negative integer (at most the largest signed 64-bit value), a negative integer, or a finite
// double.
struct ShellNumber {
  std::variant<std::uint64_t, std::int64_t, double> value;
};

struct ShellNull {};

// ObjectId('...'), new Date(...), NumberLong(5): `new` leaves no trace.
struct ShellCall {
  std::string name;
  std::vector<ShellValue> args;
};

struct ShellRegex {
  std::string pattern;
  std::string flags;
};

// A bare identifier (NaN, Infinity, MinKey, undefined, ...), given meaning by the literals.
struct ShellIdentifier {
  std::string name;
};

// A value read from the parse tree. Nesting is bounded by the grammar's limit.
struct ShellValue {
  std::variant<ShellObject, ShellArray, std::string, ShellNumber, bool, ShellNull, ShellCall, ShellRegex,
               ShellIdentifier>
      value;
};

struct ShellEntry {
  std::string key;
  ShellValue value;
};

// One call of a method chain.
struct MethodCall {
  std::string name;
  std::vector<ShellValue> args;
};

// The one error of the shell-command language: QUERY_001 with the given text.
AppError shell_parse_error(std::string message);

}  // namespace quillmere
