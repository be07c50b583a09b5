/*
 * Turns an AppError into one line of text for reading or into a JSON object for structured use.
 * Both leave out an absent context, but an empty one vanishes only from the text and stays as {}
 * in the JSON.
 */
#include "support/error/app_error_format.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "support/error/error_kinds.h"

namespace quillmere {
namespace {

void append_quoted(std::string& out, const std::string& text) {
  out += '"';
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative, pass
  // the c < 0x20 test and be escaped instead of copied.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

std::string app_error_fmt(const AppError& error) {
  std::string out = "[" + error.code() + "] " + error.message();
  // Code and message go out unescaped; only context keys and values are quoted.
  if (error.context() && !error.context()->empty()) {
    out += " (context: {";
    bool first = true;
    for (const auto& [key, value] : *error.context()) {
      if (!first) out += ", ";
      first = false;
      append_quoted(out, key);
      out += ": ";
      append_quoted(out, value);
    }
    out += "})";
  }
  return out;
}

Json serialize_app_error(const AppError& error) {
  Json out = Json::object();
  out["code"] = error.code();
  out["message"] = error.message();
  if (error.context()) {
    Json context = Json::object();
    for (const auto& [key, value] : *error.context()) context[key] = value;
    out["context"] = std::move(context);
  }
  if (error.category()) out["category"] = std::string(error_category_name(*error.category()));
  return out;
}

}  // namespace quillmere
