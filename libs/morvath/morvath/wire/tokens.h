#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "morvath/wire/value.h"

namespace morvath {

inline constexpr uint8_t kTokenDone = 0xFD;
inline constexpr uint8_t kTokenDoneProc = 0xFE;
inline constexpr uint8_t kTokenDoneInProc = 0xFF;
inline constexpr uint16_t kDoneMore = 0x01;
inline constexpr uint16_t kDoneError = 0x02;
inline constexpr uint16_t kDoneCount = 0x10;
inline constexpr uint16_t kDoneAttn = 0x20;

struct TdsColMetadataToken {
  TdsColumns columns;
};
struct TdsRowToken {
  std::vector<TdsValue> cells;
};
struct TdsDoneToken {
  uint8_t token = kTokenDone;
  uint16_t status = 0;
  uint16_t current_command = 0;
  uint64_t row_count = 0;
};
struct TdsServerMessage {
  bool is_error = false;
  uint32_t number = 0;
  uint8_t state = 0;
  uint8_t severity = 0;
  std::string message;
  std::string server;
  std::string procedure;
  uint32_t line = 0;
};
enum class TdsEnvChangeType : uint8_t {
  Database = 1,
  Language = 2,
  PacketSize = 4,
  Collation = 7,
  BeginTransaction = 8,
  CommitTransaction = 9,
  RollbackTransaction = 10,
  TransactionEnded = 17,
  ResetConnection = 18,
  Routing = 20,
};
struct TdsEnvChangeToken {
  uint8_t type = 0;
  std::string new_text;            // database, language, packet size
  std::vector<uint8_t> new_bytes;  // transaction descriptor, collation
  std::string routing_host;
  uint16_t routing_port = 0;
};
struct TdsLoginAckToken {
  uint32_t tds_version = 0;
  std::string program;
};
struct TdsReturnStatusToken {
  int32_t value = 0;
};
struct TdsReturnValueToken {
  uint16_t ordinal = 0;
  std::string name;
  TdsValue value = TdsValue::null_of(TdsValueKind::String);
};
// ORDER, COLINFO, TABNAME and FEATUREEXTACK: read and passed over.
struct TdsSkippedToken {
  uint8_t token = 0;
};

using TdsToken =
    std::variant<TdsColMetadataToken, TdsRowToken, TdsDoneToken, TdsServerMessage, TdsEnvChangeToken,
                 TdsLoginAckToken, TdsReturnStatusToken, TdsReturnValueToken, TdsSkippedToken>;

// Turns the payload bytes of a response, fed in pieces as packets arrive, into tokens. A token
// may span any number of pieces; a piece may end anywhere. Every length is checked against the
// bytes present and against fixed maxima before anything is allocated. Malformed input is a
// protocol error; after one, the parser must not be used again.
class TdsTokenParser {
 public:
  // `end_of_message`: the bytes end the response message, so a token waiting for more is tried
  // again with what there is.
  void feed(std::span<const uint8_t> bytes, bool end_of_message = false);
  // The next complete token, or none while more bytes are needed.
  std::optional<TdsToken> next();
  // Bytes fed and not yet consumed as tokens.
  std::span<const uint8_t> buffered() const { return {buf_.data() + pos_, buf_.size() - pos_}; }
  // Forgets buffered bytes and the current columns (a response ends or is abandoned).
  void reset();

 private:
  TdsToken parse_token(class ByteReader& r);
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  size_t need_ = 0;  // absolute buffer size the last partial token wants before it is retried
  TdsColumns columns_;
};

}  // namespace morvath
