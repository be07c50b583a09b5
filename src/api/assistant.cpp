/*
 * Exposes the AI provider configurations, their model lists, a connection test and the Copilot
 * device sign-in as asynchronous commands. A submitted form is read into AiProviderConfigFormData
 * by the JsonReader specialisation and handed to the assistant service, whose result is written
 * back as JSON. The handlers keep no state between calls; what they throw reaches
 * answer_invocation, which writes the rejection.
 */
#include "api/assistant.h"

#include <nlohmann/json.hpp>

#include "api/command.h"
#include "services/assistant/assistant_service.h"
#include "services/services.h"
#include "support/json/record_reader.h"

namespace quillmere {

// Must be declared ahead of the handlers that call args.required with this type: a specialisation
// that follows its first implicit instantiation is ill-formed.
template <>
struct JsonReader<AiProviderConfigFormData> {
  static AiProviderConfigFormData read(const Json& node) {
    using F = AiProviderConfigFormData;
    // Built at compile time and shared by the calls. Only provider_type has to be present. Keys
    // inside the form are snake_case, unlike the commands' own argument keys such as
    // providerConfigId.
    static constexpr auto reader = record_reader<F>(
        "AiProviderConfigFormData", optional_field<&F::id>("id"),
        required_field<&F::provider_type>("provider_type"), optional_field<&F::display_name>("display_name"),
        optional_field<&F::api_key>("api_key"), optional_field<&F::base_url>("base_url"),
        optional_field<&F::default_model>("default_model"),
        optional_field<&F::custom_headers>("custom_headers"), optional_field<&F::models>("models"));
    return reader.read(node);
  }
};

namespace api {
namespace {

using services::Services;

// The eight keys the form reads go out under the same names; is_connected, the two timestamps and
// the fingerprint exist in the output only.
Json config_to_value(const AiProviderConfig& config) {
  Json out = Json::object();
  out["id"] = config.id;
  out["provider_type"] = ai_provider_type_as_str(config.provider_type);
  out["display_name"] = config.display_name;
  out["api_key"] = config.api_key;
  out["base_url"] = config.base_url;
  out["default_model"] = config.default_model;
  // Starts as an object so that a config without headers gives {} and not null.
  Json headers = Json::object();
  for (const auto& [name, value] : config.custom_headers) headers[name] = value;
  out["custom_headers"] = std::move(headers);
  out["models"] = config.models;
  out["is_connected"] = config.is_connected;
  out["created_at"] = utc_datetime_to_rfc3339_z(config.created_at);
  out["updated_at"] = utc_datetime_to_rfc3339_z(config.updated_at);
  // Omitted when absent, whereas a test result's error is written as null.
  if (config.api_key_fingerprint) out["api_key_fingerprint"] = *config.api_key_fingerprint;
  return out;
}

Json test_result_to_value(const ProviderTestResult& result) {
  Json out = Json::object();
  out["success"] = result.success;
  out["response_time_ms"] = result.response_time_ms;
  out["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return out;
}

Json device_code_to_value(const DeviceCode& code) {
  Json out = Json::object();
  out["device_code"] = code.device_code;
  out["user_code"] = code.user_code;
  out["verification_uri"] = code.verification_uri;
  out["expires_in"] = code.expires_in;
  out["interval"] = code.interval;
  return out;
}

AssistantService& assistant(Services& services) { return *services.assistant; }

}  // namespace

void register_assistant_provider_commands(CommandTable& table) {
  add_async(table, "assistant_provider_configs_create", [](const CommandArgs& args, Services& s) {
    // A form with an id is accepted here as well as one without; what becomes of it is up to the
    // upsert.
    return config_to_value(
        assistant(s).upsert_provider_config(args.required<AiProviderConfigFormData>("data")));
  });
  add_async(table, "assistant_provider_configs_list", [](const CommandArgs&, Services& s) {
    Json out = Json::array();
    for (const auto& config : assistant(s).list_provider_configs()) out.push_back(config_to_value(config));
    return out;
  });
  add_async(table, "assistant_provider_configs_delete", [](const CommandArgs& args, Services& s) {
    assistant(s).delete_provider_config(args.required<std::string>("configId"));
    return Json(nullptr);
  });
  add_async(table, "assistant_provider_models_list", [](const CommandArgs& args, Services& s) {
    const auto kind = args.required<AiProviderType>("providerType");
    return Json(assistant(s).list_provider_models(kind, args.optional<std::string>("providerConfigId")));
  });
  add_async(table, "assistant_provider_test_connection", [](const CommandArgs& args, Services& s) {
    // Takes the whole form and not a config's id, so values that were not saved can be tested.
    return test_result_to_value(
        assistant(s).test_provider_connection(args.required<AiProviderConfigFormData>("data")));
  });
  add_async(table, "assistant_copilot_start_device_flow", [](const CommandArgs&, Services& s) {
    return device_code_to_value(assistant(s).start_copilot_device_flow());
  });
  add_async(table, "assistant_copilot_poll_authorization", [](const CommandArgs& args, Services& s) {
    // Nothing is remembered from the start command, so the caller has to send back the device code
    // and the polling interval.
    return Json(assistant(s).poll_copilot_authorization(args.required<std::string>("deviceCode"),
                                                        args.required<std::uint64_t>("intervalSecs")));
  });
}

}  // namespace api
}  // namespace quillmere
