#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/host_event_emitter.h"
#include "domain/connections/connection_forms_json.h"
#include "providers/database/runtime/column_registry.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "repositories/sqlite/storage.h"
#include "services/connections/connection_service.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "services/database/database_service.h"
#include "services/services.h"
#include "support/fake_provider.h"
#include "support/in_process_app.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// The lifecycle commands end to end: the full command set on the in-process transport, a real
// application database and cipher, and a pool whose PostgreSQL providers are scripted fakes (so
// connects need no server), or with `real_providers` the built-in providers.
class LifecycleTest : public ::testing::Test {
 protected:
  explicit LifecycleTest(bool real_providers = false)
      : storage_(Storage::open(dir_.path() / "quillmere.db")),
        cipher_(std::make_shared<AesGcmCredentialCipher>(key(7))),
        registry_({fake_provider_registration(DatabaseType::Postgresql, script_)}),
        pool_(make_pool(real_providers ? builtin_provider_registry() : registry_)),
        service_(std::make_shared<ConnectionService>(storage_, cipher_, pool_,
                                                     std::make_shared<PubSubManager>())) {
    auto services = std::make_shared<services::Services>();
    services->connections = service_;
    services->database =
        std::make_shared<DatabaseService>(pool_, std::make_shared<ColumnRegistry>(), storage_, cipher_);
    services->storage = storage_;
    app_.handle().manage(services);
  }

  static Key32 key(std::uint8_t fill) {
    Key32 k{};
    k.fill(fill);
    return k;
  }

  std::shared_ptr<ConnectionPool> make_pool(const ProviderRegistry& registry) {
    auto pool = std::make_shared<ConnectionPool>(factory_provider_builder(dir_.path().string(), registry),
                                                 std::make_shared<ManualClock>());
    pool->set_emitter(std::make_shared<const app::HostEventEmitter>(app_.handle()));
    return pool;
  }

  // A stored PostgreSQL connection; `extra` adds members to its configuration.
  std::string create(const std::string& name = "Prod", const std::string& extra = "") {
    return create_from(R"({"name":")" + name +
                       R"(","type":"postgresql","config":{"type":"postgresql","host":"db.local","port":5432,)"
                       R"("database":"app","auth":{"type":"password","username":"app","password":"s3cret"})" +
                       extra + "}}");
  }
  std::string create_from(const std::string& form) {
    return service_->create(read_json<ConnectionFormData>(Json::parse(form))).id;
  }

  Answer invoke(const std::string& command, Json args) { return app_.invoke(command, std::move(args)); }
  Json ok(const std::string& command, Json args) {
    const Answer answer = invoke(command, std::move(args));
    EXPECT_TRUE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value;
  }
  // The error code of a failed command.
  std::string fails(const std::string& command, Json args) {
    const Answer answer = invoke(command, std::move(args));
    EXPECT_FALSE(answer.ok) << command << ": " << answer.value.dump();
    return answer.value.is_object() ? answer.value.value("code", "") : answer.value.dump();
  }

  // The "conn://status" events of one id, as state texts.
  std::vector<std::string> states_of(const std::string& id) {
    std::vector<std::string> out;
    for (const auto& event : app_.window().events()) {
      if (event.name == "conn://status" && event.payload["connectionId"] == id) {
        out.push_back(event.payload["state"]);
      }
    }
    return out;
  }

  // The calls the fakes saw that start with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& call : script_->calls_snapshot()) {
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    }
    return out;
  }

  TempDir dir_;
  InProcessApp app_;
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<AesGcmCredentialCipher> cipher_;
  ProviderRegistry registry_;
  std::shared_ptr<ConnectionPool> pool_;
  std::shared_ptr<ConnectionService> service_;
};

}  // namespace quillmere::testing
