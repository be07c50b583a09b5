#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "domain/database/cancel_report.h"
#include "domain/database/provider_connection_config.h"
#include "domain/database/query_canceller.h"
#include "domain/database/typed_param.h"
#include "peer/peer.h"
#include "providers/database/mssql/sql_server_provider.h"

// A scripted TDS peer in this process, spoken to in clear (the peer offers no encryption; the
// connection strings ask for "encrypt=off"), and providers connected to it.
struct MssqlPeerFixture {
  // `connection` is one entry of the peer's "connections" (login qm/qmpass unless given).
  explicit MssqlPeerFixture(nlohmann::json connection = nlohmann::json::object());

  std::string url() const;
  // A provider connected with `config` (pool minimum 1, maximum 10 unless changed).
  std::unique_ptr<quillmere::SqlServerProvider> connect(quillmere::ProviderConnectionConfig config = {});

  // The transcript's events of one kind ("login", "batch", "rpc", "attention").
  std::vector<nlohmann::json> events(const std::string& kind) const;
  // Batch texts and RPC statements, in order.
  std::vector<std::string> statements() const;

  nlohmann::json script;
  std::unique_ptr<tdspeer::TdsPeer> peer;
};

// A rule of the peer's script.
nlohmann::json rule(const std::string& match, nlohmann::json body = nlohmann::json::object());

// A port on 127.0.0.1 that refuses connections.
uint16_t refused_port();

// A monotonic clock moved by hand.
struct ManualClock {
  std::shared_ptr<std::atomic<long long>> offset_ms = std::make_shared<std::atomic<long long>>(0);
  std::chrono::steady_clock::time_point base = std::chrono::steady_clock::now();
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [o = offset_ms, b = base] { return b + std::chrono::milliseconds(o->load()); };
  }
  void advance(std::chrono::milliseconds d) { *offset_ms += d.count(); }
};
