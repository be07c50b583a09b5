#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/database/redis_records.h"
#include "support/json/json.h"

namespace quillmere::api {

// A page as {"items", "nextCursor", "total"}. A numeric next cursor is written as decimal text,
// and never as "0": that would read the collection again from its start.
Json redis_page_json(const RedisElementPage<RedisHashEntry>& page);
Json redis_page_json(const RedisElementPage<RedisListItem>& page);
Json redis_page_json(const RedisElementPage<std::string>& page);
Json redis_page_json(const RedisElementPage<RedisZsetEntry>& page);
Json redis_page_json(const RedisStreamPage& page);
// The key listing as the text of the same object, written straight from the page (a page of
// thousands of keys is never built as a document first); it sends no count: its "total" is null.
std::string redis_key_page_text(const RedisKeyPage& page);

// The front end's cursor text as a scan cursor or position: an optional "+" and decimal digits
// that fit 64 bits; anything else (none included) starts again at 0.
std::uint64_t redis_cursor_number(const std::optional<std::string>& text);

}  // namespace quillmere::api
