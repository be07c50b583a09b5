#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "morvath/wire/secret.h"
#include "morvath/wire/value.h"

namespace morvath {

// The ENCRYPTION option of pre-login, as sent and answered.
enum class TdsEncryptionOption : uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };

inline constexpr uint32_t kTdsVersion74 = 0x74000004;
inline constexpr uint32_t kTdsVersion72 = 0x72090002;

std::vector<uint8_t> tds_encode_prelogin(TdsEncryptionOption encryption);

struct TdsPreloginReply {
  TdsEncryptionOption encryption = TdsEncryptionOption::NotSupported;
  uint32_t server_version = 0;
};
// A protocol error when the payload is malformed or has no ENCRYPTION option.
TdsPreloginReply tds_parse_prelogin(std::span<const uint8_t> payload);

// The password is wiped when the fields go away.
struct TdsLoginFields {
  ~TdsLoginFields() { tds_wipe_secret(password); }

  std::string host_name;
  std::string user;
  std::string password;  // a secret: only ever obfuscated into the Login7 payload
  std::string app_name;
  std::string server_name;
  std::string library_name;
  std::string database;
  uint32_t packet_size = 4096;
  uint32_t client_pid = 0;
  bool read_only_intent = false;
};

// The Login7 payload for TDS 7.4 with a SQL Server login.
std::vector<uint8_t> tds_encode_login7(const TdsLoginFields& fields);

// A SQL batch payload: ALL_HEADERS with the transaction descriptor, then the text as UTF-16LE.
std::vector<uint8_t> tds_encode_sql_batch(std::string_view text, uint64_t transaction_descriptor);

// "@P1 int,@P2 nvarchar(4000)": the declaration list of sp_executesql.
std::string tds_params_declaration(const std::vector<TdsValue>& params);

// An RPC payload calling sp_executesql (procedure id 10) with @stmt, @params and @P1... .
std::vector<uint8_t> tds_encode_rpc_executesql(std::string_view statement,
                                               const std::vector<TdsValue>& params,
                                               uint64_t transaction_descriptor);

}  // namespace morvath
