#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "providers/database/redis/resp/resp_encoder.h"

namespace quillmere {

// The console language: one Redis command line as typed at a Redis prompt. Words are separated by
// Unicode white space. A double quote opens a quoted piece in which \" \\ \n \r \t \b \a and
// \xHH (two hex digits, any byte) are escapes and any other escaped character stands for itself;
// an apostrophe opens one in which only \' is an escape. Text before a quote joins its piece, but
// a closing quote must end the word (white space or the end follows). A quoted empty piece is an
// empty word, so RPUSH l a "" b pushes three values. None for an unclosed quote or a closing
// quote followed by more text.
std::optional<std::vector<std::string>> tokenize_console_command(std::string_view text);

// tokenize_console_command; throws QUERY_001 "Invalid argument(s)" for a line it refuses and
// "Empty command" when there is no word or the command word is empty.
RespCommand split_console_command(std::string_view text);

// The words between Unicode white space, quotes not interpreted.
std::vector<std::string> split_at_whitespace(std::string_view text);

// ASCII letters upper-cased (command names are ASCII).
std::string upper_word(std::string_view word);

// An LRANGE, ZRANGE or ZREVRANGE over positions 0 to -1 (more than three white-space words, the
// third exactly "0" and the fourth exactly "-1"), fetched by position: a ZRANGE with BYSCORE,
// BYLEX, REV or LIMIT reads scores, names or another order, which a position window would change.
bool is_full_range_command(std::string_view text);

// For the full-range forms above: the line fetching `limit` elements from `offset`
// ("ZRANGE board 100 149 withscores"). None for any other line.
std::optional<std::string> rewrite_range_for_page(std::string_view text, std::uint64_t offset,
                                                  std::uint64_t limit);

// Refuses (QUERY_001) the commands the provider's shared connection cannot carry: SUBSCRIBE,
// PSUBSCRIBE, SSUBSCRIBE, MONITOR and CLIENT REPLY, after which the connection no longer answers
// one reply per command, QUIT and RESET, which end or reset it under every other operation, and
// the commands that change the login or the settings every later command would inherit: AUTH,
// HELLO with AUTH or SETNAME, READONLY, READWRITE, and CLIENT SETNAME, SETINFO, NO-EVICT and
// NO-TOUCH. (The protocol version and tracking may change: replies and push frames are read
// whatever they are.)
void refuse_stream_commands(const RespCommand& command);

// How long a blocking command (BLPOP, BRPOP, BRPOPLPUSH, BLMOVE, BLMPOP, BZPOPMIN, BZPOPMAX,
// BZMPOP, XREAD and XREADGROUP with BLOCK, WAIT, WAITAOF) may rightly wait by its own timeout
// argument. None for every other command and for a timeout of 0 (no bound).
std::optional<std::chrono::milliseconds> blocking_wait(const RespCommand& command);

// Appends each parameter as one argument (RES_002 for kinds with no text form).
void bind_param_args(RespCommand& command, const ParamList& params);

// The argument as one console word that reads back unchanged: bare when it holds no white space
// or quote (and is not empty), else in double quotes with \\, \" and control characters escaped.
std::string console_word(std::string_view argument);

}  // namespace quillmere
