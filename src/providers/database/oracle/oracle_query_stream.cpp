#include "providers/database/oracle/oracle_query_stream.h"

#include <chrono>
#include <exception>
#include <future>
#include <memory>

#include "domain/database/query_result.h"

namespace quillmere {

namespace {

// Chunks the worker thread may have sent that the sink has not taken yet.
constexpr std::size_t kChunksInFlight = 2;

}  // namespace

std::uint64_t oracle_stream_query(const OracleWorkerHandle& handle, std::string sql, OracleBindList binds,
                                  std::size_t chunk_size, const ChunkCallback& on_chunk,
                                  std::optional<OracleQueryRegistration> registration,
                                  OracleStatementOrigin origin) {
  OracleStatementRegistry& registry = *handle.registry;
  auto rows = std::make_shared<OracleChannel<QueryResult>>(kChunksInFlight);
  std::promise<std::uint64_t> reply;
  std::future<std::uint64_t> answer = reply.get_future();
  const std::uint64_t statement_id = registry.take_statement_id();
  check_oracle_worker(handle);
  send_oracle_request(handle, OracleStreamQueryRequest{std::move(sql), std::move(binds),
                                                       OracleChunkSender(rows), std::move(registration),
                                                       chunk_size, statement_id, std::move(reply), origin});
  OracleCloseWait wait(handle.control.get());
  while (true) {
    bool timed_out = false;
    std::optional<QueryResult> chunk = rows->receive_for(OracleCloseWait::kSlice, timed_out);
    if (timed_out) {
      // A closing worker whose fetch no break reaches: the stream gives up as a reply's requester does.
      if (!wait.expired()) continue;
      rows->close();
      throw_oracle_reply_dropped();
    }
    if (!chunk) break;
    try {
      on_chunk(std::move(*chunk));
    } catch (...) {
      // The sink is done with this stream: no further chunk may reach it, and the statement is
      // stopped rather than left fetching into a closed channel.
      const auto deadline = std::chrono::steady_clock::now() + registry.cancel_wait.load();
      rows->close();
      registry.break_statement_once(statement_id);
      answer.wait_until(deadline);
      throw;
    }
  }
  return await_oracle_reply(answer, handle.control.get());
}

}  // namespace quillmere
