#include "providers/database/clickhouse/provider/running_queries.h"

#include <fmt/format.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <string_view>

#include "providers/database/clickhouse/provider/quoting.h"
#include "support/runtime/detached_threads.h"
#include "support/text/trim_space.h"

namespace quillmere {
namespace {

// Whether a JSONEachRow KILL reply lists the query as finished; none for an unreadable reply.
std::optional<bool> kill_finished(std::string_view body) {
  bool finished = false;
  std::size_t start = 0;
  while (start <= body.size()) {
    const auto end = body.find('\n', start);
    const std::string_view line =
        trim_space(body.substr(start, end == std::string_view::npos ? end : end - start));
    if (!line.empty()) {
      const auto row = nlohmann::json::parse(line, nullptr, false);
      if (row.is_discarded()) return std::nullopt;
      if (row.is_object()) {
        const auto status = row.find("kill_status");
        if (status != row.end() && status->is_string() && *status == "finished") finished = true;
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return finished;
}

// How long a close waits for the server's answer to its KILL before it ends the exchanges anyway:
// a live server answers within a block of the statement's work, a stalled one not at all.
constexpr std::chrono::seconds kStopAnswerWait{1};

}  // namespace

QueryId server_query_id(const std::optional<QueryId>& tracked) { return tracked ? *tracked : own_query_id(); }

std::shared_ptr<std::atomic<bool>> ClickHouseRunningQueries::add(
    const QueryId& id, std::shared_ptr<const ClickHouseTransport> transport) {
  auto aborted = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  entries_[id] = Entry{std::move(transport), aborted};
  return aborted;
}

std::optional<std::shared_ptr<const ClickHouseTransport>> ClickHouseRunningQueries::take(const QueryId& id) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  auto transport = std::move(it->second.transport);
  entries_.erase(it);
  return transport;
}

std::optional<std::shared_ptr<const ClickHouseTransport>> ClickHouseRunningQueries::find(
    const QueryId& id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  return it->second.transport;
}

void ClickHouseRunningQueries::abort(const QueryId& id) {
  std::lock_guard lock(mutex_);
  if (auto it = entries_.find(id); it != entries_.end()) it->second.aborted->store(true);
}

bool ClickHouseRunningQueries::contains(const QueryId& id) const {
  std::lock_guard lock(mutex_);
  return entries_.count(id) > 0;
}

std::vector<std::pair<QueryId, std::shared_ptr<const ClickHouseTransport>>>
ClickHouseRunningQueries::running() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<QueryId, std::shared_ptr<const ClickHouseTransport>>> running;
  running.reserve(entries_.size());
  for (const auto& [id, entry] : entries_) running.emplace_back(id, entry.transport);
  return running;
}

CancelReport ClickHouseQueryCanceller::cancel(const QueryId& query_id) {
  // The entry stays: the request may still have to be aborted.
  const auto transport = queries_->find(query_id);
  if (!transport) return CancelReport{CancelOutcome::NotTracked, false, false};
  const CancelReport unconfirmed{CancelOutcome::Unconfirmed, true, false};
  try {
    const std::string body =
        post_core_sql(**transport, ClickHouseRequest{fmt::format("KILL QUERY WHERE query_id = '{}' SYNC",
                                                                 escape_string_literal(query_id)),
                                                     "JSONEachRow",
                                                     std::nullopt,
                                                     {}});
    const auto finished = kill_finished(body);
    if (finished && *finished) return CancelReport{CancelOutcome::Confirmed, true, false};
    return unconfirmed;
  } catch (...) {
    return unconfirmed;  // the KILL request failed; whether the query stopped is unknown
  }
}

void ClickHouseQueryCanceller::stop_all() {
  const auto running = queries_->running();
  if (running.empty()) return;
  // Every statement goes to the same server: one KILL, on the first one's transport, names them all.
  const std::shared_ptr<const ClickHouseTransport> transport = running.front().second;
  std::string listed;
  for (const auto& [id, sent_on] : running) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("'{}'", escape_string_literal(id));
  }
  // The KILL runs on a thread of its own: a server that does not answer holds it until the reply
  // deadline, never the close.
  auto answered = std::make_shared<std::promise<void>>();
  std::future<void> answer = answered->get_future();
  try {
    start_detached_thread(
        [transport, sql = fmt::format("KILL QUERY WHERE query_id IN ({}) SYNC", listed), answered] {
          try {
            post_core_sql(*transport, ClickHouseRequest{sql, "JSONEachRow", std::nullopt, {}});
          } catch (...) {
            // The statements' exchanges are ended below either way.
          }
          answered->set_value();
        });
    answer.wait_for(kStopAnswerWait);
  } catch (const std::system_error&) {
    // No thread for the KILL: the exchanges still end.
  }
  for (const auto& [id, sent_on] : running) queries_->abort(id);
}

}  // namespace quillmere
