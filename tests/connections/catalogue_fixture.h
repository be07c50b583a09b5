/*
 * Sets up a connection catalogue for each test: an application database in a temporary directory,
 * a service that encrypts with a fixed key, and a pool whose PostgreSQL provider records its calls
 * in a shared script. Forms start as JSON text and go in through the service. Results can be read
 * back through the service, by SQL on the storage, or with the sqlite3 tool. The constructor
 * depends on the order in which the members are declared.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/connections/connection_config_json.h"
#include "domain/connections/connection_forms_json.h"
#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/pool_provider.h"
#include "providers/database/runtime/pubsub_manager.h"
#include "repositories/sqlite/storage.h"
#include "services/connections/connection_service.h"
#include "services/crypto/aes_gcm_credential_cipher.h"
#include "support/fake_provider.h"
#include "support/manual_clock.h"
#include "support/temp_dir.h"

namespace quillmere::testing {

// A catalogue over a real application database file, a real cipher and a pool whose PostgreSQL
// providers are scripted fakes (so "live" connections need no server).
class CatalogueTest : public ::testing::Test {
 protected:
  CatalogueTest()
      : storage_(Storage::open(dir_.path() / "quillmere.db")),
        cipher_(std::make_shared<AesGcmCredentialCipher>(key())),
        registry_({fake_provider_registration(DatabaseType::Postgresql, script_)}),
        pool_(std::make_shared<ConnectionPool>(factory_provider_builder("/nonexistent", registry_),
                                               std::make_shared<ManualClock>())),
        service_(storage_, cipher_, pool_, std::make_shared<PubSubManager>()) {}

  static Key32 key() {
    Key32 k{};
    k.fill(7);
    return k;
  }

  static ConnectionFormData form(const std::string& json) {
    return read_json<ConnectionFormData>(Json::parse(json));
  }

  // `extra` is pasted inside `config`, right after `auth`, so it must be empty or start with a
  // comma, as in `,"ssl":{...}`. `name` is pasted unescaped and must already be valid inside a
  // JSON string.
  static ConnectionFormData pg_form(const std::string& name, const std::string& extra = "") {
    return form(
        R"({"name":")" + name +
        R"(","type":"postgresql","config":{"type":"postgresql","host":"db.local",)"
        R"("port":5432,"database":"app","auth":{"type":"password","username":"app","password":"s3cret"})" +
        extra + "}}");
  }

  // Makes the connection live in the pool, as a connect would.
  void make_live(const std::string& id) {
    StoredConnectionEntry entry;
    entry.connection_string = "postgres://u:p@127.0.0.1:5432/db";
    pool_build_entry(*pool_, id, entry, nullptr);
  }

  // Counts over the whole life of the script and over all connections that share it, not for one
  // id.
  int disconnects() {
    int n = 0;
    for (const auto& call : script_->calls_snapshot()) n += call == "disconnect";
    return n;
  }

  // What the sqlite3 command-line tool prints for `sql` on the application database file.
  std::string sqlite3_cli(const std::string& sql) {
    // The shell sees `sql` inside double quotes, so SQL literals in single quotes pass through
    // unchanged.
    const std::string command = "sqlite3 '" + (dir_.path() / "quillmere.db").string() + "' \"" + sql + "\"";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
  }

  void set_order(const std::string& table, const std::string& id, long long order) {
    auto db = storage_->lock();
    // A table name cannot be a bound parameter, so it is joined into the text.
    db.prepare("UPDATE " + table + " SET order_index = ?2 WHERE id = ?1")
        .bind(1, id)
        .bind(2, std::int64_t{order})
        .run();
  }

  long long order_of(const std::string& table, const std::string& id) {
    auto db = storage_->lock();
    Statement stmt = db.prepare("SELECT order_index FROM " + table + " WHERE id = ?1");
    stmt.bind(1, id).step_row();
    return stmt.int64(0);
  }

  // Declared first, so it exists before the database is opened in it and is destroyed after the
  // other members.
  TempDir dir_;
  std::shared_ptr<Storage> storage_;
  std::shared_ptr<const CredentialCipher> cipher_;
  // Must stay above `registry_`, whose initializer in the constructor already uses it.
  std::shared_ptr<FakeProviderScript> script_ = std::make_shared<FakeProviderScript>();
  ProviderRegistry registry_;
  std::shared_ptr<ConnectionPool> pool_;
  ConnectionService service_;
};

}  // namespace quillmere::testing
