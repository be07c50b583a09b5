/*
 * Connects once with the given settings and tears the result down again, whether or not the
 * connect worked. A test that may lean on stored secrets first merges them into the form and
 * checks that they would go to the server they belong to, then takes the same path as a plain
 * test. The provider under test sits in the service's test pool under the test id, and that id is
 * all a cancel needs to close it from another call.
 */
#include <spdlog/spdlog.h>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_secrets_merge.h"
#include "domain/credential_cipher.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_close.h"
#include "providers/database/runtime/pool_provider.h"
#include "repositories/connections/connection_lifecycle_repository.h"
#include "services/connections/config_sealing.h"
#include "services/connections/connection_endpoint.h"
#include "services/connections/connection_form_validation.h"
#include "services/connections/connection_service.h"
#include "services/connections/stored_secret_target.h"
#include "support/crypto/uuid.h"
#include "support/error/app_error.h"

namespace quillmere {

namespace {

// Closes the test's provider and forgets everything the test pool kept under its id.
void end_test(ConnectionPool& pool, const std::string& test_id) {
  try {
    pool_close(pool, test_id);
  } catch (const AppError&) {
    // The test's answer is what its connect gave.
  }
  // Reached also when the close threw an AppError, so the id leaves no stored entry or runtime
  // record behind.
  pool.forget_stored(test_id);
  pool.forget_runtime(test_id);
}

// Turns whatever standard exception the parser throws into an AppError, the one type the service's
// callers expect.
ConnectionConfig parse_stored_config(const std::string& text) {
  try {
    return parse_connection_config(text);
  } catch (const std::exception& e) {
    throw json_error_to_app_error(e);
  }
}

}  // namespace

bool ConnectionService::test(const TestConnectionRequest& request,
                             const std::optional<std::string>& test_id) {
  validate_connection_settings(request.type, request.config);
  // A generated key is not handed back, so only a caller that chose its own id can cancel the test
  // by it.
  const std::string key = test_id ? *test_id : "test_" + random_uuid_v4();

  Connection record;
  record.id = random_uuid_v4();
  record.name = request.name;
  record.type = request.type;
  record.config = request.config;
  record.created_at = record.updated_at = utc_now();
  // The test's tunnel, if any, ends with the test (end_test drops its guard).
  PreparedConnectionEntry prepared = prepare_connection_entry(record, host_key_prompter());

  try {
    pool_build_entry(*test_pool_, key, std::move(prepared.entry), std::move(prepared.tunnel));
  } catch (const AppError&) {
    // end_test swallows the AppError of its close, so the rethrow below still carries the
    // connect's error.
    end_test(*test_pool_, key);
    spdlog::debug("connections test test_id={} success=false", key);
    throw;
  }
  end_test(*test_pool_, key);
  spdlog::debug("connections test test_id={} success=true", key);
  return true;
}

bool ConnectionService::test_with_stored_secrets(const TestConnectionRequest& request,
                                                 const std::optional<std::string>& test_id,
                                                 const std::optional<std::string>& connection_id) {
  // The form's own faults come before anything the stored connection could add or refuse.
  validate_connection_settings(request.type, request.config);
  if (!connection_id) return test(request, test_id);
  const auto stored_text = repo_get_connection_config_text(*storage_, *connection_id);
  if (!stored_text) return test(request, test_id);

  const ConnectionConfig stored = parse_stored_config(*stored_text);
  const auto stored_connection_string = unseal_optional_secret(cipher_, stored);
  ConnectionConfig merged =
      merge_stored_secrets(cipher_.get(), request.config, stored, stored_connection_string);
  if (cipher_) merged = cipher_->decrypt_config_secrets(merged);
  // Compares the form, not the merged settings, with the stored ones. A form with a changed host
  // and a withheld password is refused; the same form with the password typed in relies on nothing
  // stored and passes.
  if (uses_stored_secret(request.config, merged) &&
      !same_secret_target(request.config, stored, stored_connection_string)) {
    throw AppError(AppErrorKind::VALID_007,
                   "The saved password is only sent to the server it was saved for: enter it again to test "
                   "the changed settings");
  }
  return test(TestConnectionRequest{request.name, request.type, std::move(merged)}, test_id);
}

void ConnectionService::cancel_test(const std::string& test_id) { end_test(*test_pool_, test_id); }

}  // namespace quillmere
