#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/database/provider_records_fwd.h"
#include "providers/database/redis/resp/resp_encoder.h"

namespace quillmere {

// The console language: one Redis command line as typed at a prompt. Words are separated by
// Unicode white space; double quotes or apostrophes group a piece with its blanks (the quote
// characters dropped, the other kind kept); pieces that touch form one word; there is no escape
// character and an unclosed quote runs to the end. A quoted empty piece is an empty word, so
// RPUSH l a "" b pushes three values.
std::vector<std::string> tokenize_console_command(std::string_view text);

// tokenize_console_command; throws QUERY_001 "Empty command" when there is no word or the
// command word is empty.
RespCommand split_console_command(std::string_view text);

// The words between Unicode white space, quotes not interpreted.
std::vector<std::string> split_at_whitespace(std::string_view text);

// ASCII letters upper-cased (command names are ASCII).
std::string upper_word(std::string_view word);

// More than three white-space words, the third exactly "0" and the fourth exactly "-1".
bool is_full_range_command(std::string_view text);

// For the full-range forms of LRANGE, ZRANGE and ZREVRANGE: the line fetching `limit` elements
// from `offset` ("ZRANGE board 100 149 withscores"). None for any other line.
std::optional<std::string> rewrite_range_for_page(std::string_view text, std::uint64_t offset,
                                                  std::uint64_t limit);

// Refuses (QUERY_001) the commands after which the connection no longer answers one reply per
// command: SUBSCRIBE, PSUBSCRIBE, SSUBSCRIBE, MONITOR and CLIENT REPLY. On the provider's shared
// connection they would leave every later operation reading the wrong replies.
void refuse_stream_commands(const RespCommand& command);

// Appends each parameter as one argument (RES_002 for kinds with no text form).
void bind_param_args(RespCommand& command, const ParamList& params);

// The argument as one console word that reads back unchanged: bare when it holds no white space
// or quote (and is not empty), else in double quotes, else in apostrophes; one holding both quote
// characters is written as touching pieces, each in the quote it lacks.
std::string console_word(std::string_view argument);

}  // namespace quillmere
