// Creating, updating, patching, duplicating and marking connections.
#include <fmt/format.h>

#include "domain/connections/connection_secrets_merge.h"
#include "domain/connections/connection_uri_password.h"
#include "domain/credential_cipher.h"
#include "providers/database/runtime/pool_close.h"
#include "repositories/connections/connection_repository.h"
#include "repositories/connections/connection_rows.h"
#include "services/connections/config_sealing.h"
#include "services/connections/connection_form_validation.h"
#include "services/connections/connection_service.h"
#include "services/connections/lifecycle_state.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

ConnectionRowValues row_values(const ConnectionFormData& form) {
  ConnectionRowValues v;
  v.name = form.name;
  v.type = form.type;
  v.config = form.config;
  v.group_id = form.group_id;
  v.color = form.color;
  v.icon = form.icon;
  v.favorite = form.favorite.value_or(false);
  v.read_only = form.read_only.value_or(false);
  v.notes = form.notes;
  v.tags = form.tags;
  return v;
}

ConnectionFormData form_of(const Connection& c) {
  ConnectionFormData form;
  form.name = c.name;
  form.type = c.type;
  form.config = c.config;
  form.group_id = c.group_id;
  form.color = c.color;
  form.icon = c.icon;
  form.favorite = c.favorite;
  form.read_only = c.read_only;
  form.notes = c.notes;
  form.tags = c.tags;
  return form;
}

void clear_secret_flags(ConnectionConfig& config) {
  if (config.auth) {
    auto& a = *config.auth;
    a.has_password = a.has_api_key = a.has_token = a.has_private_key = a.has_certificate =
        a.has_secret_access_key = a.has_session_token = a.has_credentials = false;
  }
  if (config.ssh_tunnel) {
    auto& t = *config.ssh_tunnel;
    t.has_password = t.has_private_key = t.has_passphrase = false;
  }
  if (config.ssl) config.ssl->has_client_key_password = false;
}

// The settings a live connection was opened with, comparable with an edited form's: flags that
// only describe the redacted view play no part.
ConnectionConfig comparable(ConnectionConfig config) {
  clear_secret_flags(config);
  config.credentials_need_reentry = false;
  return config;
}

// The checks of a new connection, then its row values with the secrets sealed; `config` is left
// holding the configuration in the clear, secret flags cleared.
ConnectionRowValues new_row_values(const ConnectionFormData& form,
                                   const std::shared_ptr<const CredentialCipher>& cipher,
                                   ConnectionConfig& config) {
  validate_connection_form(form);
  if (form.config.connection_string && is_redacted_uri_password(*form.config.connection_string)) {
    throw AppError(AppErrorKind::VALID_007, "connection string is redacted; re-enter the password");
  }
  config = form.config;
  clear_secret_flags(config);
  ConnectionRowValues values = row_values(form);
  values.config = seal_config_for_storage(cipher, config);
  return values;
}

}  // namespace

Connection ConnectionService::create(const ConnectionFormData& form) {
  ConnectionConfig config;
  const ConnectionRowValues values = new_row_values(form, cipher_, config);
  const UtcDateTime now = utc_now();
  const std::string id = random_uuid_v4();
  const std::int32_t order = repo_insert_connection(*storage_, id, values, now);

  Connection created;
  created.id = id;
  created.name = form.name;
  created.type = form.type;
  created.config = std::move(config);
  created.group_id = form.group_id;
  created.color = form.color;
  created.icon = form.icon;
  created.favorite = values.favorite;
  created.read_only = values.read_only;
  created.notes = form.notes;
  created.tags = form.tags;
  created.status = ConnectionStatus::Inactive;
  created.order_index = order;
  created.created_at = created.updated_at = now;
  return created;
}

void ConnectionService::create_all(std::vector<ConnectionFormData> forms,
                                   const std::function<void(std::size_t, const AppError&)>& failed) {
  ConnectionInsertBatch batch(*storage_);
  const UtcDateTime now = utc_now();
  for (std::size_t i = 0; i < forms.size(); ++i) {
    try {
      ConnectionConfig config;
      batch.insert({random_uuid_v4(), new_row_values(forms[i], cipher_, config), now});
    } catch (const AppError& e) {
      failed(i, e);
    }
    forms[i] = ConnectionFormData();  // its strings go now, not with the whole list
  }
  batch.commit();
}

bool ConnectionService::settings_change_live_connection(const std::string& id,
                                                        const ConnectionFormData& form) {
  const auto stored = repo_get_connection_lenient(*storage_, cipher_, id);
  if (!stored) return true;
  if (stored->type != form.type) return true;
  // The form leaves out the secrets it keeps; complete it from the stored ones (in the clear here)
  // so that what is compared is what the connection would be opened with, tunnel and TLS included.
  ConnectionConfig effective;
  try {
    effective = merge_stored_secrets(nullptr, form.config, stored->config, stored->config.connection_string);
  } catch (const AppError&) {
    return false;  // the write below refuses the same form and the connection stays as it is
  }
  return comparable(std::move(effective)) != comparable(stored->config);
}

Connection ConnectionService::update(const std::string& id, const ConnectionFormData& form) {
  validate_connection_form(form);
  const bool changes = settings_change_live_connection(id, form);
  if (changes && pool_is_connected(*pool_, id)) disconnect(id);
  Connection updated = write_connection_update(id, form);
  if (changes) {
    // A connect in flight read the old settings: it loses, and one that went live since the check
    // above is closed.
    lifecycle_->connect_epochs.advance(id);
    if (pool_is_connected(*pool_, id)) disconnect(id);
  }
  return updated;
}

Connection ConnectionService::write_connection_update(const std::string& id, const ConnectionFormData& form) {
  const auto cipher = cipher_;
  Connection updated = repo_update_connection(
      *storage_, id, row_values(form), [&](const std::optional<std::string>& stored_text) {
        return stored_text ? merge_into_stored(cipher, form.config, *stored_text)
                           : seal_config_for_storage(cipher, form.config);
      });
  return unseal_connection_lenient(cipher_, std::move(updated));
}

Connection ConnectionService::patch(const std::string& id, const ConnectionPatchData& patch) {
  const auto stored = repo_get_connection_lenient(*storage_, cipher_, id);
  if (!stored) throw AppError::from_kind(AppErrorKind::RES_001);
  ConnectionFormData form = form_of(*stored);
  if (patch.name) form.name = *patch.name;
  if (patch.color) form.color = patch.color;
  if (patch.icon) form.icon = patch.icon;
  if (patch.favorite) form.favorite = patch.favorite;
  if (patch.read_only) form.read_only = patch.read_only;
  if (patch.notes) form.notes = patch.notes;
  if (patch.tags) form.tags = patch.tags;
  validate_connection_form(form);
  // Only the named fields are written, on the row as it is then: an edit that ran since the read
  // above (a new password, another field) stays.
  return unseal_connection_lenient(cipher_, repo_patch_connection(*storage_, id, patch));
}

void ConnectionService::toggle_favorite(const std::string& id) {
  if (!repo_toggle_favorite(*storage_, id)) throw AppError::from_kind(AppErrorKind::RES_001);
}

Connection ConnectionService::duplicate(const std::string& id, const std::optional<std::string>& new_name,
                                        const std::optional<std::string>& target_group_id) {
  const auto source = get_for_secret_use(id);
  if (!source) throw AppError::from_kind(AppErrorKind::RES_001);
  ConnectionFormData form = form_of(*source);
  form.name = new_name ? *new_name : fmt::format("{} (Copy)", source->name);
  if (target_group_id) form.group_id = target_group_id;
  form.favorite = false;
  return create(form);
}

}  // namespace quillmere
