#include "api/database/redis_page_json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace quillmere::api {

namespace {

Json item_json(const RedisHashEntry& entry) {
  return {{"field", entry.field}, {"value", entry.value}, {"size", static_cast<std::int64_t>(entry.size)}};
}

Json item_json(const RedisListItem& item) {
  return {{"index", static_cast<std::int64_t>(item.index)}, {"value", item.value}};
}

Json item_json(const std::string& member) { return {{"member", member}}; }

Json item_json(const RedisZsetEntry& entry) {
  return {{"member", entry.member},
          {"score", std::isfinite(entry.score) ? Json(entry.score) : Json(nullptr)}};
}

Json item_json(const RedisStreamEntry& entry) {
  Json fields = Json::object();
  for (const auto& [name, value] : entry.fields) fields[name] = value;
  return {{"id", entry.id}, {"fields", std::move(fields)}};
}

Json item_json(const RedisKeyItem& item) {
  return {{"name", item.name},
          {"keyType", item.key_type},
          {"ttlSeconds", item.ttl_seconds ? Json(*item.ttl_seconds) : Json(nullptr)}};
}

Json cursor_text(const std::optional<std::uint64_t>& next) {
  return next && *next != 0 ? Json(std::to_string(*next)) : Json(nullptr);
}

template <typename Items>
Json page_json(const Items& items, Json next_cursor, const std::optional<std::uint64_t>& total) {
  Json out = Json::object();
  out["items"] = Json::array();
  for (const auto& item : items) out["items"].push_back(item_json(item));
  out["nextCursor"] = std::move(next_cursor);
  out["total"] = total ? Json(*total) : Json(nullptr);
  return out;
}

template <typename Item>
Json element_page_json(const RedisElementPage<Item>& page) {
  return page_json(page.items, cursor_text(page.has_more ? std::optional(page.next) : std::nullopt),
                   page.total);
}

}  // namespace

Json redis_page_json(const RedisElementPage<RedisHashEntry>& page) { return element_page_json(page); }
Json redis_page_json(const RedisElementPage<RedisListItem>& page) { return element_page_json(page); }
Json redis_page_json(const RedisElementPage<std::string>& page) { return element_page_json(page); }
Json redis_page_json(const RedisElementPage<RedisZsetEntry>& page) { return element_page_json(page); }

Json redis_page_json(const RedisStreamPage& page) {
  return page_json(page.items, page.next_cursor ? Json(*page.next_cursor) : Json(nullptr), page.total);
}

Json redis_page_json(const RedisKeyPage& page) {
  return page_json(page.items, cursor_text(page.next_cursor), std::nullopt);
}

std::uint64_t redis_cursor_number(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

}  // namespace quillmere::api
