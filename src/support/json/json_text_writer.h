#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/json_text_append.h"

namespace quillmere {

// Appends JSON objects, arrays and their members to `out` with the commas between them, byte for
// byte as the compact document writer writes the same members in the same order (the text
// writers in json_text_append.h). For records written straight into a reply's text.
class JsonTextWriter {
 public:
  // `inside` continues an object or array whose first member or item is written already.
  explicit JsonTextWriter(std::string& out, bool inside = false) : out_(out), first_(!inside) {}

  void open_object() { open('{'); }
  void close_object() { close('}'); }
  void open_array() { open('['); }
  void close_array() { close(']'); }

  // Starts a member: its comma, key and colon; its value comes next. The keys are plain ASCII.
  void key(std::string_view name);
  void string(std::string_view text) {
    comma();
    append_json_string(out_, text);
  }
  void null() {
    comma();
    out_ += "null";
  }
  void boolean(bool value) {
    comma();
    out_ += value ? "true" : "false";
  }
  template <std::integral Integer>
  void integer(Integer value) {
    comma();
    append_json_integer(out_, value);
  }
  // The text to append one value to, its comma written: for a value with a writer of its own.
  std::string& value() {
    comma();
    return out_;
  }
  void strings(const std::vector<std::string>& texts) {
    open_array();
    for (const std::string& text : texts) string(text);
    close_array();
  }

  void member(std::string_view name, std::string_view text) {
    key(name);
    string(text);
  }
  void flag_member(std::string_view name, bool value) {
    key(name);
    boolean(value);
  }
  template <std::integral Integer>
  void integer_member(std::string_view name, Integer value) {
    key(name);
    integer(value);
  }
  // Optional members are left out when absent.
  void optional(std::string_view name, const std::optional<std::string>& text) {
    if (text) member(name, *text);
  }
  void optional(std::string_view name, const std::optional<bool>& value) {
    if (value) flag_member(name, *value);
  }
  template <std::integral Integer>
  void optional(std::string_view name, const std::optional<Integer>& value) {
    if (value) integer_member(name, *value);
  }
  void optional(std::string_view name, const std::optional<std::vector<std::string>>& texts) {
    if (!texts) return;
    key(name);
    strings(*texts);
  }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  void open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }

  std::string& out_;
  bool first_;
};

}  // namespace quillmere
