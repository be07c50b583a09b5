#include "app/setup.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

#include "app/download_settings.h"
#include "app/host_event_emitter.h"
#include "app/periodic_tasks.h"
#include "host/data_dir.h"
#include "providers/database/runtime/clock.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "repositories/sqlite/storage.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "services/crypto/master_key.h"
#include "services/services.h"
#include "support/crypto/random.h"
#include "support/runtime/runtime.h"

namespace quillmere::app {
namespace {

std::filesystem::path resolve_app_data_dir() {
  try {
    return host::app_data_dir();
  } catch (const std::exception& e) {
    throw std::runtime_error(fmt::format("Failed to resolve app data directory: {}", e.what()));
  }
}

// Nothing when the key cannot be had: the program then runs without a cipher for its whole life.
std::shared_ptr<const AesGcmCredentialCipher> credential_cipher(const std::filesystem::path& dir) {
  try {
    Key32 key = derive_credential_key(load_or_create_master_key(dir));
    auto cipher = std::make_shared<const AesGcmCredentialCipher>(key);
    secure_wipe(key.data(), key.size());
    return cipher;
  } catch (const std::exception& e) {
    spdlog::warn("credential key unavailable, running without credential encryption: {}", e.what());
    return nullptr;
  }
}

// The answer changes nothing: a mismatch means secrets sealed under another key, which the
// lenient readers drop and flag for re-entry one by one.
void check_key_token(Storage& storage, const CredentialCipher& cipher) {
  const auto token = storage.verification_token();
  if (token && !cipher.verify_token(*token)) {
    spdlog::warn("the credential key does not match the one stored secrets were sealed with");
  }
}

}  // namespace

StartupSettings setup(const host::AppHandle& app, Runtime& runtime) {
  const std::filesystem::path dir = resolve_app_data_dir();
  std::filesystem::create_directories(dir);  // throws std::filesystem_error with the I/O error

  const auto cipher = credential_cipher(dir);
  std::shared_ptr<Storage> storage = Storage::open(dir / "quillmere.db");
  const StartupSettings settings = apply_startup_settings(*storage);
  if (cipher) {
    storage->migrate_credentials(*cipher);
    check_key_token(*storage, *cipher);
  }

  auto downloads = std::make_shared<const DownloadConfig>(driver_download_config(dir));
  auto clock = runtime_clock(runtime);
  auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir.string()), clock);
  auto emitter = std::make_shared<const HostEventEmitter>(app);
  pool->set_emitter(emitter);

  auto services = std::make_shared<services::Services>(
      services::services_new(storage, cipher, cipher, pool, clock, dir, std::move(downloads)));
  services->pubsub->set_emitter(std::move(emitter));
  // Each subscription holds a task pool thread for its whole life.
  services->pubsub->set_worker_pool(
      [&runtime](std::function<void()> body) { runtime.spawn(std::move(body)); });
  start_periodic_tasks(runtime, services);
  app.manage(services);
  app.manage(pool);
  return settings;
}

int report_setup_failure(const std::exception& error) {
  std::fprintf(stderr, "quillmere: building the application failed: %s\n", error.what());
  return 101;
}

}  // namespace quillmere::app
