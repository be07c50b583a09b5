/*
 * Manages AI provider configurations and the Copilot sign-in. Secrets arrive plain in a form, are
 * sealed before they reach the database, are unsealed to build a client, and are removed or masked
 * by config_output before a record is returned. Database work sits in short locked scopes that end
 * before a provider is contacted, so a slow service does not block other database users. Starting
 * a sign-in records when its device code expires, and the later poll uses that to limit its wait.
 */
#include "services/assistant/assistant_service.h"

#include <algorithm>

#include "domain/credential_cipher.h"
#include "providers/ai/ai_provider_factory.h"
#include "providers/database/runtime/clock.h"
#include "repositories/assistant/provider_config_store.h"
#include "repositories/connections/catalogue_columns.h"
#include "repositories/sqlite/storage.h"
#include "repositories/sqlite/transaction.h"
#include "services/assistant/api_key_format.h"
#include "services/assistant/turn_registration.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"
#include "support/sql/unicode_whitespace.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// A missing key and a blank one both come out empty, which the save and the connection test read
// as "use the stored key".
std::string trimmed_key(const AiProviderConfigFormData& form) {
  return std::string(trim_unicode_whitespace(form.api_key.value_or("")));
}

// The form's headers with every masked value replaced by the stored one of that name (sealed or
// not, as `stored` holds it). A mask without a stored value is dropped: it is no header value.
std::map<std::string, std::string> resolve_masked(const std::map<std::string, std::string>& given,
                                                  const std::map<std::string, std::string>& stored) {
  // Given {A: mask, B: "x"} and stored {A: "s", C: "t"}, the result is {A: "s", B: "x"}. C is
  // dropped because the given set decides which headers exist.
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : given) {
    if (value != kMaskedHeaderValue) {
      out[name] = value;
    } else if (const auto kept = stored.find(name); kept != stored.end()) {
      out[name] = kept->second;
    }
  }
  return out;
}

}  // namespace

AssistantService::AssistantService(std::shared_ptr<Storage> storage,
                                   std::shared_ptr<const SecretCipher> cipher, AiEndpoints endpoints,
                                   std::shared_ptr<const Clock> clock, Sleeper sleeper,
                                   std::shared_ptr<SchemaService> schemas,
                                   std::shared_ptr<DatabaseService> database,
                                   std::shared_ptr<QueryTracker> tracker)
    : storage_(std::move(storage)),
      cipher_(std::move(cipher)),
      endpoints_(std::move(endpoints)),
      clock_(std::move(clock)),
      sleeper_(std::move(sleeper)),
      schemas_(std::move(schemas)),
      database_(std::move(database)),
      tracker_(std::move(tracker)) {}

// Empty text stays empty even with a cipher, so a sealed key can be tested for presence without
// unsealing it. The save relies on this before its connection test.
std::string AssistantService::seal(const std::string& plain) const {
  return cipher_ && !plain.empty() ? cipher_->encrypt(plain) : plain;
}

std::string AssistantService::unseal(const std::string& sealed) const {
  return cipher_ && !sealed.empty() ? cipher_->decrypt(sealed) : sealed;
}

// The lock ends with the call, so callers can go on to contact a provider with the returned copy.
std::optional<AiProviderConfig> AssistantService::ai_config_get_by_id(const std::string& id) {
  auto db = storage_->lock();
  return with_sqlite_errors([&] { return provider_config_by_id(db, id); });
}

std::optional<AiProviderConfig> AssistantService::ai_config_get_by_provider_type(AiProviderType kind) {
  auto db = storage_->lock();
  return with_sqlite_errors([&] { return provider_config_by_type(db, kind); });
}

// Works on its own copy, so the caller's configuration stays sealed.
AiProviderConfig AssistantService::decrypt_provider_config(AiProviderConfig config) const {
  config.api_key = unseal(config.api_key);
  for (auto& [name, value] : config.custom_headers) value = unseal(value);
  return config;
}

// Expects a sealed configuration, since it unseals the key itself to take the fingerprint.
AiProviderConfig AssistantService::config_output(AiProviderConfig config) const {
  try {
    const std::string key = unseal(config.api_key);
    if (!key.empty()) config.api_key_fingerprint = std::string(utf8_suffix(key, 4));
  } catch (const AppError&) {
    // Listed without a fingerprint; the configuration itself stays visible.
  }
  // Runs whether or not the key could be unsealed, so neither path returns the key, sealed or
  // plain.
  config.api_key.clear();
  for (auto& [name, value] : config.custom_headers) value = std::string(kMaskedHeaderValue);
  return config;
}

std::shared_ptr<AiProvider> AssistantService::create_provider(const AiProviderConfig& unsealed) const {
  return ai_provider_create(unsealed, endpoints_, clock_);
}

// Works in stages: check and seal the key, write the row in one transaction, test the connection
// with no lock held, then record a success in a second transaction. A key refused by the format
// check therefore changes nothing, while a failed test leaves the saved row in place.
AiProviderConfig AssistantService::upsert_provider_config(const AiProviderConfigFormData& form) {
  const std::string key = trimmed_key(form);
  validate_api_key_format(form.provider_type, key);
  const std::string sealed_key = seal(key);
  const UtcDateTime now = clock_->now();

  AiProviderConfig saved;
  {
    // Lookup and write in one immediate transaction: two saves of one kind at once cannot both
    // miss the row and insert a second.
    auto db = storage_->lock();
    Transaction tx(db, TransactionMode::Immediate);
    std::optional<AiProviderConfig> found;
    with_sqlite_errors([&] {
      // The id is tried first, then the kind, so an id that is no longer stored still updates the
      // existing row of that kind. A custom configuration without a matching id becomes a new row.
      if (form.id) found = provider_config_by_id(db, *form.id);
      if (!found && form.provider_type != AiProviderType::Custom) {
        found = provider_config_by_type(db, form.provider_type);
      }
    });
    if (found) {
      const std::string stored_key = unseal(found->api_key);
      // Starts from the stored row, so a field the form leaves out keeps its value.
      saved = *found;
      saved.provider_type = form.provider_type;
      if (form.display_name) saved.display_name = *form.display_name;
      if (form.base_url) saved.base_url = *form.base_url;
      if (form.default_model) saved.default_model = *form.default_model;
      if (form.custom_headers) {
        std::map<std::string, std::string> headers;
        for (const auto& [name, value] : *form.custom_headers) {
          // The mask must stay unsealed here or resolve_masked would not recognise it. Stored
          // values are already sealed and are copied as they are, which avoids sealing them twice.
          headers[name] = value == kMaskedHeaderValue ? value : seal(value);
        }
        saved.custom_headers = resolve_masked(headers, found->custom_headers);
      }
      if (form.models) saved.models = *form.models;
      // An empty key keeps the stored one, so a form can be saved without typing the key again.
      if (!key.empty()) saved.api_key = sealed_key;
      // Ollama counts as connected without a test. For the others a changed key clears the flag,
      // which leads to the test below; the comparison uses plain text, so retyping the same key
      // keeps the flag.
      if (form.provider_type == AiProviderType::Ollama) {
        saved.is_connected = true;
      } else if (!key.empty() && key != stored_key) {
        saved.is_connected = false;
      }
      saved.updated_at = now;
      with_sqlite_errors([&] { provider_config_update(db, saved); });
    } else {
      // A new row gets a fresh id even when the form named one that was not found.
      saved.id = random_uuid_v4();
      saved.provider_type = form.provider_type;
      saved.display_name = form.display_name.value_or("");
      saved.api_key = sealed_key;
      saved.base_url = form.base_url.value_or("");
      saved.default_model = form.default_model.value_or("");
      if (form.custom_headers) {
        for (const auto& [name, value] : *form.custom_headers) {
          if (value != kMaskedHeaderValue) saved.custom_headers[name] = seal(value);
        }
      }
      saved.models = form.models.value_or(std::vector<std::string>{});
      saved.is_connected = form.provider_type == AiProviderType::Ollama;
      saved.created_at = now;
      saved.updated_at = now;
      with_sqlite_errors([&] { provider_config_insert(db, saved); });
    }
    tx.commit();
  }

  // Skipped for Ollama, already marked connected, and for a configuration without a key.
  if (!saved.is_connected && !saved.api_key.empty()) {
    const AiProviderConfig unsealed = decrypt_provider_config(saved);
    ProviderTestResult result;
    try {
      result = create_provider(unsealed)->test_connection();
    } catch (const AppError&) {
      // A test that fails is not the save's failure.
    }
    if (result.success) {
      saved.is_connected = true;
      saved.updated_at = clock_->now();
      auto db = storage_->lock();
      Transaction tx(db, TransactionMode::Immediate);
      // The lock was free during the test, so another save may have changed the row meanwhile. The
      // sealed key that was tested is passed along with the mark.
      with_sqlite_errors(
          [&] { provider_config_mark_connected(db, saved.id, saved.updated_at, saved.api_key); });
      tx.commit();
    }
  }
  return config_output(std::move(saved));
}

std::vector<AiProviderConfig> AssistantService::list_provider_configs() {
  std::vector<AiProviderConfig> configs;
  {
    auto db = storage_->lock();
    configs = with_sqlite_errors([&] { return provider_configs_all(db); });
  }
  // Unsealing for the fingerprints happens after the lock is released.
  for (auto& config : configs) config = config_output(std::move(config));
  return configs;
}

void AssistantService::delete_provider_config(const std::string& id) {
  auto db = storage_->lock();
  Transaction tx(db, TransactionMode::Immediate);
  with_sqlite_errors([&] { provider_config_delete(db, id); });
  tx.commit();
}

std::vector<std::string> AssistantService::list_provider_models(AiProviderType kind,
                                                                const std::optional<std::string>& config_id) {
  const auto config = config_id ? ai_config_get_by_id(*config_id) : ai_config_get_by_provider_type(kind);
  if (!config) {
    throw AppError(AppErrorKind::AI_001,
                   "No config found for provider: " + std::string(ai_provider_type_as_str(kind)));
  }
  return create_provider(decrypt_provider_config(*config))->list_models();
}

// Matches a form to its row much as the save does, but an id that finds nothing does not fall back
// to the kind. A custom form without an id has no match, as several custom rows may exist.
std::optional<AiProviderConfig> AssistantService::saved_for(const AiProviderConfigFormData& form) {
  if (form.id) return ai_config_get_by_id(*form.id);
  if (form.provider_type == AiProviderType::Custom) return std::nullopt;
  return ai_config_get_by_provider_type(form.provider_type);
}

// Tests the values in the form without saving them. Only the key and masked headers are filled in
// from the stored row; a missing base URL or model stays empty.
ProviderTestResult AssistantService::test_provider_connection(const AiProviderConfigFormData& form) {
  std::string key = trimmed_key(form);
  std::map<std::string, std::string> headers =
      form.custom_headers.value_or(std::map<std::string, std::string>{});
  const bool masked = std::any_of(headers.begin(), headers.end(),
                                  [](const auto& entry) { return entry.second == kMaskedHeaderValue; });
  if (key.empty() || masked) {
    if (const auto saved = saved_for(form)) {
      // Uses the unsealed row because the form's headers are plain and the client needs them all
      // plain. The save does the opposite and merges sealed values.
      const AiProviderConfig unsealed = decrypt_provider_config(*saved);
      if (key.empty()) key = unsealed.api_key;
      headers = resolve_masked(headers, unsealed.custom_headers);
    } else {
      headers = resolve_masked(headers, {});
    }
  }
  // Checked after the stored key is filled in, so that key too must fit the provider chosen in the
  // form.
  validate_api_key_format(form.provider_type, key);

  AiProviderConfig temporary;
  temporary.id = random_uuid_v4();
  temporary.provider_type = form.provider_type;
  temporary.display_name = form.display_name.value_or("");
  temporary.api_key = key;
  temporary.base_url = form.base_url.value_or("");
  temporary.default_model = form.default_model.value_or("");
  temporary.custom_headers = std::move(headers);
  temporary.models = form.models.value_or(std::vector<std::string>{});
  temporary.created_at = temporary.updated_at = clock_->now();

  ProviderTestResult result = create_provider(temporary)->test_connection();
  if (result.success) {
    // Looked up again because the row may have changed during the test. saved_for takes and
    // releases the lock itself, so it has to finish before the lock below is taken.
    if (const auto saved = saved_for(form)) {
      auto db = storage_->lock();
      Transaction tx(db, TransactionMode::Immediate);
      with_sqlite_errors([&] { provider_config_mark_connected(db, saved->id, clock_->now(), std::nullopt); });
      tx.commit();
    }
  }
  return result;
}

DeviceFlowSettings AssistantService::device_flow() const {
  return DeviceFlowSettings{endpoints_.github_web, endpoints_.oauth_client_id, clock_, sleeper_};
}

DeviceCode AssistantService::start_copilot_device_flow() {
  // The service is asked before the mutex is taken. The lifetime is capped while still unsigned,
  // so a huge value cannot turn negative in the cast: 900 stays 900 seconds, and 100000 becomes
  // 3600.
  DeviceCode code = start_device_flow(device_flow());
  // At most an hour, whatever the answer says.
  const auto lifetime =
      std::chrono::seconds(static_cast<std::int64_t>(std::min<std::uint64_t>(code.expires_in, 3600)));
  std::lock_guard lock(device_codes_mutex_);
  // Clears out expired codes at each new sign-in, which keeps abandoned ones from piling up.
  std::erase_if(device_code_expiry_, [now = clock_->now()](const auto& entry) { return entry.second < now; });
  device_code_expiry_.insert_or_assign(code.device_code, clock_->now() + lifetime);
  return code;
}

std::string AssistantService::poll_copilot_authorization(const std::string& device_code,
                                                         std::uint64_t interval_secs) {
  // A code this process did not start (or whose lifetime was not given) polls for the default limit.
  std::chrono::seconds left = kDevicePollLimit;
  {
    // Released before the poll begins, so a long wait does not block another sign-in from
    // starting.
    std::lock_guard lock(device_codes_mutex_);
    if (const auto it = device_code_expiry_.find(device_code); it != device_code_expiry_.end()) {
      // With expiry at 10:15:00 and the poll starting at 10:05:30, 570 seconds are left. A code
      // already past its expiry gives 0 instead of a negative time.
      left = std::max(std::chrono::seconds(0),
                      std::chrono::duration_cast<std::chrono::seconds>(it->second - clock_->now()));
    }
  }
  // The device code is the poll's id in the stream registry: assistant_streams_cancel with it ends
  // the poll, which no deadline of its own ends before the code expires.
  const TurnRegistration registration(streams_, device_code);
  // The settings are a fresh copy, so the cancel token affects this poll alone. The registration
  // stays in scope until the poll returns.
  DeviceFlowSettings settings = device_flow();
  settings.cancel = registration.token();
  return poll_for_access_token(settings, device_code, interval_secs, left);
}

}  // namespace quillmere
