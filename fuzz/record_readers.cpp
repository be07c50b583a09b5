// Feeds arbitrary bytes to the JSON text reader and to a record reader over the parsed value. Neither
// may crash; a text that parses must print and parse back to the same value, and the text reader
// must accept a record exactly when the value reader accepts the parsed value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/record_reader.h"
#include "support/json/text_reader.h"

namespace {

enum class Kind { Alpha, Beta, Gamma };

struct Inner {
  std::string name;
  std::optional<std::int32_t> order;
};

struct Outer {
  Kind kind = Kind::Alpha;
  std::optional<std::uint16_t> port;
  std::optional<Inner> inner;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::map<std::string, double>> weights;
  std::optional<quillmere::Json> options;
  bool flag = false;
};

}  // namespace

namespace quillmere {

template <>
struct JsonEnumNames<Kind> {
  static constexpr std::string_view names[] = {"alpha", "beta", "gamma"};
};

template <>
struct JsonReader<Inner> {
  static Inner read(const Json& node) {
    static constexpr auto reader = record_reader<Inner>("Inner", required_field<&Inner::name>("name"),
                                                        optional_field<&Inner::order>("order"));
    return reader.read(node);
  }
};

template <>
struct JsonReader<Outer> {
  static Outer read(const Json& node) {
    static constexpr auto reader = record_reader<Outer>(
        "Outer", required_field<&Outer::kind>("kind"), optional_field<&Outer::port>("port"),
        optional_field<&Outer::inner>("inner"), optional_field<&Outer::tags>("tags"),
        optional_field<&Outer::weights>("weights"), optional_field<&Outer::options>("options"),
        defaulted_field<&Outer::flag>("flag"));
    return reader.read(node);
  }
};

}  // namespace quillmere

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmere;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  bool text_read = true;
  try {
    (void)read_json_text<Outer>(text);
  } catch (const JsonReadError&) {
    text_read = false;
  }

  Json value;
  try {
    value = parse_json_text(text);
  } catch (const JsonReadError&) {
    if (text_read) std::abort();  // the record reader accepted what the parser refuses
    return 0;
  }
  if (parse_json_text(value.dump()) != value) std::abort();

  bool value_read = true;
  try {
    (void)read_json<Outer>(value);
  } catch (const JsonReadError&) {
    value_read = false;
  }
  if (value_read != text_read) std::abort();
  return 0;
}
