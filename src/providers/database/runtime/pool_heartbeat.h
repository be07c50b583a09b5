#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "providers/database/runtime/connection_pool.h"
#include "providers/database/runtime/timed_ping.h"

namespace quillmere {

class Runtime;
class Timer;

// One connection to ping in a cycle, with its state when it was selected.
struct HeartbeatItem {
  std::string connection_id;
  ProviderHandle handle;
  ConnectionState state = ConnectionState::Connected;
};

// Heartbeat pings that passed their limit and are still running, by connection id. Their provider
// is busy with the heartbeat's own ping, not with a statement: each later cycle counts that as
// another time-out instead of skipping it, so a hung server is still declared lost.
using StalledPings = std::map<std::string, std::shared_ptr<PendingPing>>;

// The live connections whose record says connected or error.
std::vector<HeartbeatItem> heartbeat_select_entries(ConnectionPool& pool);

// Records the outcome of one ping: success renews the record, three failures in a row mark the
// connection lost and either schedule a reconnect with back-off or tear it down. A Busy result
// (the provider was running a statement) changes nothing: it is neither a success nor a failure.
void pool_ping_connection(const std::shared_ptr<ConnectionPool>& pool, const HeartbeatItem& item,
                          const PingResult& result);

// One cycle: pings the selected connections concurrently (a bounded number at once), skipping
// busy ones, each within the pool's full ping limit from its own start, and waits for all.
void pool_heartbeat_cycle(const std::shared_ptr<ConnectionPool>& pool, StalledPings& stalled);

// Schedules one reconnect attempt (get_or_create_provider) at the record's next retry time, or
// after a second when it has none; detached on the pool's clock.
void pool_reconnect_task(const std::shared_ptr<ConnectionPool>& pool, const std::string& connection_id);

// Gives the connection up: removes and disconnects its live provider, drops its tunnel guard,
// lease and stored entry, and reports disconnected. Later uses answer CONN_002 until the
// connection is connected again through the connect path.
void pool_teardown_connection(ConnectionPool& pool, const std::string& connection_id);

// Starts the heartbeat: a cycle at once, then one every heartbeat interval, for as long as the
// runtime runs. The cycle is bounded by the ping limit (busy providers are skipped), so cycles
// never pile up behind a slow one.
std::shared_ptr<Timer> pool_heartbeat_loop(std::shared_ptr<ConnectionPool> pool, Runtime& runtime);

}  // namespace quillmere
