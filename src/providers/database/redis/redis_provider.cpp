#include "providers/database/redis/redis_provider.h"

#include <algorithm>
#include <stdexcept>

#include "domain/database/structure_log_labels.h"
#include "providers/database/provider_registry.h"
#include "providers/database/redis/redis_errors.h"
#include "providers/database/redis/redis_query_canceller.h"
#include "providers/database/redis/redis_tls_material.h"
#include "providers/database/redis/resp/redis_client.h"
#include "providers/database/redis/resp/redis_connection.h"
#include "support/error/connection_errors.h"

namespace quillmere {
namespace {

using Clock = std::chrono::steady_clock;

// The connect check's replies that mean the server wants other credentials.
bool is_auth_refusal(const std::string& text) {
  return text.find("NOAUTH") != std::string::npos || text.find("WRONGPASS") != std::string::npos;
}

}  // namespace

struct RedisProvider::Link {
  std::timed_mutex mutex;
  // What a fresh connection is opened from, and how long that may take.
  std::shared_ptr<const RedisClient> client;
  std::chrono::seconds connect_timeout{10};
  std::unique_ptr<RedisConnection> connection;
  // Where the connection sits now; none when a command may have moved it unseen.
  std::optional<std::uint64_t> selected;
  bool queuing = false;
};

// A MULTI ends with the connection it was opened on: once that is lost, nothing is queued.
RedisProvider::Lease::Lease(std::shared_ptr<Link> link) : link_(std::move(link)), lock_(link_->mutex) {
  if (!link_->connection || !link_->connection->is_open()) link_->queuing = false;
}
RedisProvider::Lease::Lease(std::shared_ptr<Link> link, std::chrono::milliseconds bound)
    : link_(std::move(link)), lock_(link_->mutex, bound) {
  if (!lock_.owns_lock()) {
    throw AppError(AppErrorKind::QUERY_001,
                   "The connection is still busy with a console command (a blocking command such as BLPOP "
                   "waits for its data); try again once it ends, or cancel it.");
  }
  if (!link_->connection || !link_->connection->is_open()) link_->queuing = false;
}
RedisProvider::Lease::~Lease() = default;
RedisProvider::Lease::Lease(Lease&&) noexcept = default;

RedisConnection& RedisProvider::Lease::connection() {
  Link& link = *link_;
  if (!link.connection || !link.connection->is_open()) {
    link.connection.reset();
    link.selected.reset();
    link.queuing = false;
    link.connection = link.client->connect(Clock::now() + link.connect_timeout);
    link.selected = link.client->endpoint().database;
  }
  return *link.connection;
}

std::optional<std::uint64_t>& RedisProvider::Lease::selected() { return link_->selected; }
bool& RedisProvider::Lease::queuing() { return link_->queuing; }

RedisProvider::RedisProvider(ProviderConnectionConfig config)
    : DatabaseProvider(ProviderEngine::Redis),
      config_(std::move(config)),
      running_(std::make_shared<RedisRunningStatement>()),
      canceller_(std::make_shared<RedisQueryCanceller>(running_)) {}

RedisProvider::~RedisProvider() = default;

void RedisProvider::connect_with_config(const std::string& connection_string,
                                        ProviderConnectionConfig config) {
  config_ = std::move(config);
  const std::optional<RedisTlsMaterial> material = read_redis_tls_material(config_.tls);

  RedisReplyBounds bounds;
  // A string past the value cap is read past and refused by the cap, the connection kept; one
  // past what a server may send (proto-max-bulk-len) still ends the connection.
  bounds.limits.max_value_bytes = static_cast<std::size_t>(config_.max_value_bytes);
  bounds.limits.max_bulk_bytes = std::max(bounds.limits.max_bulk_bytes, bounds.limits.max_value_bytes);
  bounds.limits.max_reply_bytes = static_cast<std::size_t>(config_.max_result_bytes);
  bounds.reply_deadline = config_.server_reply_deadline;
  std::shared_ptr<const RedisClient> client;
  try {
    client = std::make_shared<const RedisClient>(connection_string, material, config_.username, bounds);
  } catch (const std::invalid_argument& error) {
    throw AppError(AppErrorKind::CONN_001, std::string(material ? "Failed to create Redis TLS client: "
                                                                : "Failed to create Redis client: ") +
                                               error.what());
  }

  const auto timeout = config_.acquire_timeout;
  const Clock::time_point deadline = Clock::now() + timeout;
  auto link = std::make_shared<Link>();
  link->client = client;
  link->connect_timeout = timeout;
  try {
    link->connection = client->connect(deadline);
  } catch (const RedisClientError& error) {
    if (error.connection_lost() && Clock::now() >= deadline) {
      throw AppError(AppErrorKind::CONN_001,
                     "Redis connection timeout after " + std::to_string(timeout.count()) + " seconds");
    }
    // Without a password the URL's SELECT meets the same refusal as the check below.
    if (std::string_view(error.what()).find("NOAUTH") != std::string_view::npos) {
      throw redis_authentication_error(error.what());
    }
    throw AppError(AppErrorKind::CONN_001, std::string("Failed to connect to Redis: ") + error.what());
  }
  link->selected = client->endpoint().database;
  {
    std::lock_guard lock(state_mutex_);
    client_ = client;
    link_ = link;
  }
  current_database_ = static_cast<int>(std::min<std::uint64_t>(client->endpoint().database, 255));

  // The check shares the connect's deadline, so a server that accepts and then stays silent
  // cannot hold the connect for longer than the timeout.
  Lease held(link);
  try {
    reply_integer(held.connection().command({"DBSIZE"}, deadline));
  } catch (const RedisClientError& error) {
    if (is_auth_refusal(error.what())) {
      throw redis_authentication_error(error.what());
    }
    throw AppError(AppErrorKind::CONN_001, std::string("Redis connection check failed: ") + error.what());
  }
}

void RedisProvider::disconnect() {
  std::lock_guard lock(state_mutex_);
  link_.reset();
  client_.reset();
}

bool RedisProvider::is_connected() const {
  std::lock_guard lock(state_mutex_);
  return link_ != nullptr;
}

bool RedisProvider::ping() {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(state_mutex_);
    link = link_;
  }
  if (!link) return false;
  std::optional<Lease> lease;
  try {
    lease.emplace(link, config_.server_reply_deadline);
  } catch (const AppError&) {
    return true;  // a console command holds the connection, which is in use, not lost
  }
  Lease& held = *lease;
  // A console MULTI would only queue the PING; the connection answered it.
  if (held.queuing()) return true;
  try {
    // The reply deadline bounds the whole exchange: a silent server must not hold the lock longer.
    const RespValue reply = held.connection().command({"PING"}, Clock::now() + config_.server_reply_deadline);
    return reply.is_text();
  } catch (const RedisClientError&) {
    return false;
  }
}

void RedisProvider::test_connection() {
  if (!is_connected()) throw redis_not_connected_error();
  if (!ping()) throw redis_connection_lost_error();
}

const ProviderConnectionConfig& RedisProvider::config() const { return config_; }

std::shared_ptr<QueryCanceller> RedisProvider::query_canceller() const { return canceller_; }

RedisProvider::Lease RedisProvider::lease(Use use) const {
  std::shared_ptr<Link> link;
  {
    std::lock_guard lock(state_mutex_);
    link = link_;
  }
  if (!link) throw redis_not_connected_error();
  // The key browser and editor wait for a console line at most as long as a reply may take: a
  // blocking command may hold the connection for as long as its own timeout says.
  Lease held =
      use == Use::Operation ? Lease(std::move(link), config_.server_reply_deadline) : Lease(std::move(link));
  if (use == Use::Operation && held.queuing()) {
    throw AppError(AppErrorKind::QUERY_001,
                   "The console has a MULTI open on this connection, so the server would only queue this "
                   "operation's commands. Run EXEC or DISCARD in the console first.");
  }
  try {
    held.connection();
  } catch (const RedisClientError& error) {
    throw map_redis_error(error);
  }
  return held;
}

void RedisProvider::ensure_selected(Lease& held, std::uint64_t number) {
  if (held.selected() == number) return;
  if (held.queuing()) {
    throw AppError(AppErrorKind::QUERY_001,
                   "The console has a MULTI open in another database; run EXEC or DISCARD before "
                   "switching to database " +
                       std::to_string(number) + ".");
  }
  held.selected().reset();
  select_database_number(held.connection(), number);
  held.selected() = number;
}

RedisProvider::Lease RedisProvider::lease_in(const std::string& database, Use use) const {
  Lease held = lease(use);
  const std::uint64_t number = read_database_text(database);
  ensure_selected(held, number);
  return held;
}

RedisProvider::Lease RedisProvider::lease_in_current(Use use) const {
  Lease held = lease(use);
  const int current = current_database_;
  if (current >= 0) ensure_selected(held, static_cast<std::uint64_t>(current));
  return held;
}

std::string RedisProvider::build_table_select(const std::optional<std::string>&, const std::string&,
                                              const std::optional<std::vector<FilterCondition>>&,
                                              const std::optional<std::vector<std::string>>&,
                                              const std::optional<std::map<std::string, std::string>>&) {
  throw AppError(AppErrorKind::SCHEMA_011, "Export is not supported for Redis");
}

std::vector<std::string> RedisProvider::truncate_table(const std::string&, const std::string&,
                                                       const TruncateOptions&) {
  throw AppError(AppErrorKind::SCHEMA_011, "Truncate is not supported for Redis");
}

std::uint64_t RedisProvider::insert_rows(const std::optional<std::string>&, const std::string&,
                                         std::vector<Json>,
                                         const std::optional<std::map<std::string, std::string>>&) {
  throw AppError(AppErrorKind::SCHEMA_011, "Import is not supported for Redis");
}

std::vector<std::string> RedisProvider::drop_object(const std::string&, const std::string&, DropObjectType,
                                                    const std::optional<std::string>&) {
  throw AppError(AppErrorKind::SCHEMA_011, "Drop table is not supported for Redis");
}

StructureLogLabels RedisProvider::structure_log_labels(const std::string&, const std::string& table) const {
  return {"-- KEY STRUCTURE: " + table + " (TYPE, TTL, MEMORY, VALUE)",
          "-- KEY INFO: " + table + " (TYPE, TTL, MEMORY)"};
}

RedisExtension* RedisProvider::as_redis_extension() { return this; }

std::unique_ptr<DatabaseProvider> make_redis_provider(ProviderBuild build) {
  return std::make_unique<RedisProvider>(std::move(build.config));
}

}  // namespace quillmere
