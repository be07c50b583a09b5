/*
 * Reads the JSON form of a statement's options and of the smaller records nested in it. Three of
 * the readers are tables that tie a member name to a field and state whether it is required,
 * defaulted or optional. The limit policy is read by hand, because it has two accepted shapes and
 * its mode decides whether a value must be there.
 */
#include <nlohmann/json.hpp>

#include "domain/database/execute_options.h"
#include "support/json/json_read_error.h"
#include "support/json/record_reader.h"

namespace quillmere {
namespace {

// The index of a name is cast straight to Mode, so the order must match the enumerators:
// "explicit" is 1, as is Mode::Explicit.
constexpr std::string_view kModeNames[] = {"fromPreference", "explicit", "disabled"};

AutoLimitPolicy policy_of(const std::string& mode, const Json* value, const Json& node) {
  AutoLimitPolicy policy;
  policy.mode = static_cast<AutoLimitPolicy::Mode>(enum_index_from_name(mode, kModeNames));
  if (policy.mode == AutoLimitPolicy::Mode::Explicit) {
    // A null pointer means the value was absent. A JSON null is present, so it goes on to the
    // number reader.
    if (!value) throw_missing_field(node, "value");
    policy.value = read_json<std::uint64_t>(*value);
  } else if (value && !value->is_null()) {
    // The other modes carry no value: "disabled" with null is accepted, "disabled" with 5 is
    // rejected.
    throw_invalid_type(*value, "unit variant");
  }
  return policy;
}

}  // namespace

// Tagged by "mode" with the content in "value", in either order, or the pair [mode, value].
AutoLimitPolicy JsonReader<AutoLimitPolicy>::read(const Json& node) {
  if (node.is_array()) {
    if (node.empty()) throw_invalid_length(node, 0, "tuple of 2 elements");
    if (node.size() > 2) throw_invalid_length(node, node.size(), "fewer elements in array");
    // A one-element array is passed on without a value, so ["disabled"] reads well while
    // ["explicit"] fails for its missing value.
    return policy_of(read_json<std::string>(node[0]), node.size() > 1 ? &node[1] : nullptr, node);
  }
  if (!node.is_object()) throw_invalid_type(node, "adjacently tagged enum AutoLimitPolicy");
  const Json* mode = json_find_member(node, "mode");
  if (!mode) throw_missing_field(node, "mode");
  return policy_of(read_json<std::string>(*mode), json_find_member(node, "value"), node);
}

QueryTableContext JsonReader<QueryTableContext>::read(const Json& node) {
  static constexpr auto reader = record_reader<QueryTableContext>(
      "TableContext", required_field<&QueryTableContext::database>("database"),
      required_field<&QueryTableContext::table>("table"));
  return reader.read(node);
}

QueryParamInput JsonReader<QueryParamInput>::read(const Json& node) {
  static constexpr auto reader =
      record_reader<QueryParamInput>("QueryParamInput", required_field<&QueryParamInput::name>("name"),
                                     required_field<&QueryParamInput::value>("value"));
  return reader.read(node);
}

ExecuteOptions JsonReader<ExecuteOptions>::read(const Json& node) {
  // A new option needs an entry here to be settable from JSON; `tracked` has none on purpose.
  static constexpr auto reader = record_reader<ExecuteOptions>(
      "ExecuteOptions", defaulted_field<&ExecuteOptions::save_to_history>("saveToHistory"),
      defaulted_field<&ExecuteOptions::user_authored>("userAuthored"),
      optional_field<&ExecuteOptions::tab_id>("tabId"), defaulted_field<&ExecuteOptions::params>("params"),
      optional_field<&ExecuteOptions::query_id>("queryId"),
      optional_field<&ExecuteOptions::session_id>("sessionId"),
      optional_field<&ExecuteOptions::limit>("limit"),
      defaulted_field<&ExecuteOptions::auto_limit>("autoLimit"),
      optional_field<&ExecuteOptions::offset>("offset"),
      optional_field<&ExecuteOptions::table_context>("tableContext"),
      optional_field<&ExecuteOptions::database>("database"));
  return reader.read(node);
}

}  // namespace quillmere
