#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "morvath/wire/error.h"
#include "morvath/wire/tokens.h"
#include "morvath/wire/value.h"

namespace morvath {

class TdsConnection;

struct TdsColumnsItem {
  TdsColumns columns;
  uint32_t result_set = 0;
};
using TdsItem = std::variant<TdsColumnsItem, TdsRow>;

// Reads one response as column-metadata items and rows, in order; other tokens are consumed.
// The connection must outlive the stream; abandoning the stream leaves the rest of the response
// pending on the connection (`tds_drain_pending_response`).
class TdsTokenStream {
 public:
  explicit TdsTokenStream(TdsConnection& conn);
  // The next item; none at the end of the response. An ERROR token of the response is thrown as
  // the server error once the response has been read to its end; a completion with its error
  // bit and no ERROR token as the error without a message.
  boost::asio::awaitable<std::optional<TdsItem>> next();
  // The row counts of the completion tokens so far (0 for a completion without a count).
  const std::vector<uint64_t>& row_counts() const { return counts_; }

 private:
  TdsConnection* conn_;
  TdsColumns columns_;
  int64_t result_set_ = -1;
  std::vector<uint64_t> counts_;
  std::optional<TdsServerMessage> error_;
  bool error_flagged_ = false;
  bool ended_ = false;
  bool message_complete_ = false;
};

TdsTokenStream tds_new_token_stream(TdsConnection& conn);

// sp_executesql with the statement and the values as @P1, @P2 ...; the response as a stream.
boost::asio::awaitable<TdsTokenStream> tds_client_query(TdsConnection& conn, std::string_view statement,
                                                        const std::vector<TdsValue>& params);
// The same call read to its end, giving the per-statement row counts.
boost::asio::awaitable<std::vector<uint64_t>> tds_client_execute(TdsConnection& conn,
                                                                 std::string_view statement,
                                                                 const std::vector<TdsValue>& params);
uint64_t tds_execute_result_total(const std::vector<uint64_t>& counts);
// A SQL batch; the response as a stream.
boost::asio::awaitable<TdsTokenStream> tds_client_batch(TdsConnection& conn, std::string_view text);

}  // namespace morvath
