/*
 * Parses a response's token stream incrementally. feed() appends bytes to a buffer, and next()
 * tries to parse one token from the read position, which moves only when the token is complete;
 * otherwise the attempt is dropped and later restarted from the token's first byte. Column
 * metadata is remembered between tokens because rows carry no types of their own. Callers
 * therefore alternate feed() with next() until it returns nothing, and call reset() between
 * responses.
 */
#include <fmt/format.h>

#include "morvath/wire/bytes.h"
#include "morvath/wire/text.h"
#include "morvath/wire/tokens.h"
#include "morvath/wire/type_info.h"

namespace morvath {
namespace {

enum Token : uint8_t {
  kColMetadata = 0x81,
  kRow = 0xD1,
  kNbcRow = 0xD2,
  kReturnStatus = 0x79,
  kReturnValue = 0xAC,
  kOrder = 0xA9,
  kColInfo = 0xA5,
  kTabName = 0xA4,
  kError = 0xAA,
  kInfo = 0xAB,
  kLoginAck = 0xAD,
  kEnvChange = 0xE3,
  kFeatureExtAck = 0xAE,
};

// The most columns a result set may have, and the most bytes one token may buffer (a 2 GiB
// value and its framing).
constexpr uint16_t kMaxColumns = 4096;
constexpr size_t kMaxTokenBytes = (size_t{1} << 31) + (size_t{1} << 20);
// The most buffer capacity kept between tokens and responses.
constexpr size_t kKeptBufferBytes = size_t{1} << 20;

// The length prefix counts UTF-16 units, not bytes, hence the doubling.
std::string b_varchar(ByteReader& r) { return utf16le_to_utf8(r.take(size_t{r.u8()} * 2)); }
std::string us_varchar(ByteReader& r) { return utf16le_to_utf8(r.take(size_t{r.u16()} * 2)); }

TdsServerMessage read_message(ByteReader& r, bool is_error) {
  uint16_t length = r.u16();
  // Taking the declared length as a unit moves the outer reader past the whole token, even when
  // fields at its end are not read.
  ByteReader body(r.take(length), true, is_error ? "an ERROR token" : "an INFO token");
  TdsServerMessage m;
  m.is_error = is_error;
  m.number = body.u32();
  m.state = body.u8();
  m.severity = body.u8();
  m.message = us_varchar(body);
  m.server = b_varchar(body);
  m.procedure = b_varchar(body);
  m.line = body.u32();
  return m;
}

TdsEnvChangeToken read_env_change(ByteReader& r) {
  uint16_t length = r.u16();
  ByteReader body(r.take(length), true, "an ENVCHANGE token");
  TdsEnvChangeToken e;
  e.type = body.u8();
  switch (static_cast<TdsEnvChangeType>(e.type)) {
    case TdsEnvChangeType::Database:
    case TdsEnvChangeType::Language:
    case TdsEnvChangeType::PacketSize:
      e.new_text = b_varchar(body);
      break;
    case TdsEnvChangeType::Collation:
    case TdsEnvChangeType::BeginTransaction:
    case TdsEnvChangeType::CommitTransaction:
    case TdsEnvChangeType::RollbackTransaction:
    case TdsEnvChangeType::TransactionEnded:
    case TdsEnvChangeType::ResetConnection: {
      // Only the new value is kept; whatever follows it in the token is passed over with the body.
      auto v = body.take(body.u8());
      e.new_bytes.assign(v.begin(), v.end());
      break;
    }
    case TdsEnvChangeType::Routing: {
      uint16_t value_length = body.u16();
      ByteReader route(body.take(value_length), true, "a routing ENVCHANGE");
      if (route.u8() != 0)
        throw TdsClientError::protocol("a routing ENVCHANGE names a protocol other than TCP");
      e.routing_port = route.u16();
      e.routing_host = us_varchar(route);
      break;
    }
    default:
      break;  // other environment changes carry nothing the client keeps
  }
  return e;
}

TdsLoginAckToken read_login_ack(ByteReader& r) {
  uint16_t length = r.u16();
  ByteReader body(r.take(length), true, "a LOGINACK token");
  TdsLoginAckToken a;
  body.u8();  // interface
  // Read big-endian, so the value compares directly with constants such as kTdsVersion74.
  a.tds_version = body.u32_be();
  a.program = b_varchar(body);
  body.skip(4);  // program version
  return a;
}

TdsColMetadataToken read_col_metadata(ByteReader& r) {
  uint16_t count = r.u16();
  // 0xFFFF stands for no metadata. The list is empty but not null, so parse_token still counts the
  // columns as having arrived.
  if (count == 0xFFFF) return {std::make_shared<const std::vector<TdsColumn>>()};
  if (count > kMaxColumns)
    throw TdsClientError::protocol(fmt::format("COLMETADATA declares {} columns", count));
  std::vector<TdsColumn> columns;
  columns.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    r.skip(4);  // user type
    r.skip(2);  // flags
    TdsColumn c = read_type_info(r);
    if (has_table_name(c.type)) {
      // The table name parts are decoded only to reach the column name behind them.
      uint8_t parts = r.u8();
      for (uint8_t p = 0; p < parts; ++p) us_varchar(r);
    }
    c.name = b_varchar(r);
    columns.push_back(std::move(c));
  }
  return {std::make_shared<const std::vector<TdsColumn>>(std::move(columns))};
}

TdsRowToken read_row(ByteReader& r, const std::vector<TdsColumn>& columns, bool nbc) {
  std::vector<uint8_t> bitmap;
  if (nbc) {
    // One bit per column, lowest bit first: ten columns take (10 + 7) / 8 = 2 bytes, and column 9
    // is bit 1 of the second byte. A set bit means null, and that column has no bytes in the
    // stream.
    auto b = r.take((columns.size() + 7) / 8);
    bitmap.assign(b.begin(), b.end());
  }
  TdsRowToken row;
  row.cells.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    if (nbc && (bitmap[i / 8] >> (i % 8)) & 1) {
      row.cells.push_back(TdsValue::null_of(value_kind_of(columns[i])));
    } else {
      row.cells.push_back(read_value(r, columns[i]));
    }
  }
  return row;
}

TdsReturnValueToken read_return_value(ByteReader& r) {
  TdsReturnValueToken v;
  v.ordinal = r.u16();
  v.name = b_varchar(r);
  r.u8();     // status
  r.skip(4);  // user type
  r.skip(2);  // flags
  // A return value brings its own type information, so it does not depend on the current columns.
  TdsColumn c = read_type_info(r);
  v.value = read_value(r, c);
  return v;
}

void skip_feature_ext_ack(ByteReader& r) {
  for (int features = 0;; ++features) {
    uint8_t id = r.u8();
    if (id == 0xFF) return;
    // Caps the loop: 256 entries are accepted, and a further one without the 0xFF terminator is an
    // error.
    if (features > 255) throw TdsClientError::protocol("FEATUREEXTACK lists too many features");
    r.skip(r.u32());
  }
}

}  // namespace

void TdsTokenParser::feed(std::span<const uint8_t> bytes, bool end_of_message) {
  // Everything was consumed, so the buffer can be emptied without moving bytes. Appending may
  // reallocate it, which invalidates a span obtained from buffered() earlier.
  if (pos_ > 0 && pos_ == buf_.size()) {
    if (buf_.capacity() > kKeptBufferBytes) std::vector<uint8_t>().swap(buf_);
    buf_.clear();
    need_ = 0;
    // Drops the consumed front only when it exceeds 64 KiB and half the buffer, so fewer bytes are
    // moved than discarded.
    pos_ = 0;
  } else if (pos_ > (size_t{1} << 16) && pos_ * 2 > buf_.size()) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(pos_));
    // need_ is an absolute position and must shift with the data: with pos_ 100000 and need_
    // 160000 it becomes 60000.
    need_ -= std::min(need_, pos_);
    pos_ = 0;
  }
  if (buf_.size() - pos_ + bytes.size() > kMaxTokenBytes) {
    throw TdsClientError::protocol("a single token exceeds the 2 GiB limit");
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
  if (end_of_message) need_ = 0;
}

void TdsTokenParser::reset() {
  // A buffer grown for one large value is given back: a pooled connection must not keep it.
  if (buf_.capacity() > kKeptBufferBytes) {
    std::vector<uint8_t>().swap(buf_);
  } else {
    buf_.clear();
  }
  pos_ = 0;
  need_ = 0;
  // Without columns, a row in the next response is refused until its own metadata has arrived.
  columns_.reset();
}

std::optional<TdsToken> TdsTokenParser::next() {
  // Waiting for need_ avoids parsing a large partial token again from its start on every packet.
  if (pos_ == buf_.size() || buf_.size() < need_) return std::nullopt;
  ByteReader r(std::span<const uint8_t>(buf_).subspan(pos_), false, "a token");
  try {
    TdsToken t = parse_token(r);
    pos_ += r.pos();
    need_ = 0;
    return t;
  } catch (const NeedMoreBytes& more) {
    // The reader starts at pos_, so its demand is made absolute: 50 bytes needed at pos_ 100 means
    // waiting for a buffer of 150. Other exceptions leave through next() with the position
    // unchanged.
    need_ = pos_ + more.need;
    return std::nullopt;
  }
}

TdsToken TdsTokenParser::parse_token(ByteReader& r) {
  uint8_t token = r.u8();
  switch (token) {
    case kColMetadata: {
      auto md = read_col_metadata(r);
      // Replaced only after the metadata was read whole, so a partial attempt leaves the previous
      // columns in place.
      columns_ = md.columns;
      return md;
    }
    case kRow:
    case kNbcRow:
      if (!columns_) throw TdsClientError::protocol("ROW token arrived before any column metadata");
      return read_row(r, *columns_, token == kNbcRow);
    case kTokenDone:
    case kTokenDoneProc:
    case kTokenDoneInProc: {
      TdsDoneToken d;
      d.token = token;
      d.status = r.u16();
      d.current_command = r.u16();
      d.row_count = r.u64();
      return d;
    }
    case kError:
    case kInfo:
      return read_message(r, token == kError);
    case kEnvChange:
      return read_env_change(r);
    case kLoginAck:
      return read_login_ack(r);
    case kReturnStatus:
      // The bits are reinterpreted as signed: 0xFFFFFFFF gives -1.
      return TdsReturnStatusToken{static_cast<int32_t>(r.u32())};
    case kReturnValue:
      return read_return_value(r);
    case kOrder:
    case kColInfo:
    case kTabName:
      r.skip(r.u16());
      return TdsSkippedToken{token};
    case kFeatureExtAck:
      skip_feature_ext_ack(r);
      return TdsSkippedToken{token};
    default:
      // An unknown token cannot be skipped, since its length format is unknown and the start of
      // the next token cannot be found.
      throw TdsClientError::protocol(fmt::format("unknown token 0x{:02X}", token));
  }
}

}  // namespace morvath
