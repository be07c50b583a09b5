/*
 * Detects a key named twice in one object by streaming the text through nlohmann's SAX parser,
 * without building a document. Each object being read has its own set of keys, and the handler's
 * return value tells the parser whether to go on.
 */
#include "support/json/json_repeated_keys.h"

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace quillmere {
namespace {

// Reads the document once, keeping the keys seen in each open object; stops at the first
// repeated key.
class RepeatedKeyFinder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool repeated = false;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    open_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // Returning false here ends the parse, so a later key cannot set `repeated` back to false.
    repeated = !open_.back().insert(name).second;
    return !repeated;
  }
  bool end_object() override {
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // A syntax error ends the reading without an exception and leaves `repeated` as it was.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // The innermost object is last. In {"a":{"a":1}} the two keys land in different sets, so neither
  // is a repeat.
  std::vector<std::set<std::string>> open_;
};

}  // namespace

bool json_has_repeated_keys(std::string_view json_text) {
  // Without a colon there can be no member, so the parse is skipped.
  if (json_text.find(':') == std::string_view::npos) return false;
  RepeatedKeyFinder finder;
  nlohmann::json::sax_parse(json_text.begin(), json_text.end(), &finder, nlohmann::json::input_format_t::json,
                            true);
  return finder.repeated;
}

}  // namespace quillmere
