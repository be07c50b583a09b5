#include "api/database/redis_page_json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

#include "support/json/json_text_writer.h"

namespace quillmere::api {

namespace {

// An object of the given members, built in place: a braced list would copy every value once
// more, which is most of a large page's cost.
template <typename... Members>
Json object_of(Members&&... members) {
  Json out = Json::object();
  auto& fields = out.get_ref<Json::object_t&>();
  fields.reserve(sizeof...(Members));
  (fields.emplace_back(std::forward<Members>(members).first, std::forward<Members>(members).second), ...);
  return out;
}

template <typename Value>
std::pair<const char*, Json> member(const char* name, Value&& value) {
  return {name, Json(std::forward<Value>(value))};
}

Json item_json(const RedisHashEntry& entry) {
  return object_of(member("field", entry.field), member("value", entry.value),
                   member("size", static_cast<std::int64_t>(entry.size)));
}

Json item_json(const RedisListItem& item) {
  return object_of(member("index", static_cast<std::int64_t>(item.index)), member("value", item.value));
}

Json item_json(const std::string& member_text) { return object_of(member("member", member_text)); }

// An infinite score, which JSON has no number for, as the server writes it: "inf", "-inf".
Json item_json(const RedisZsetEntry& entry) {
  return object_of(member("member", entry.member),
                   member("score", std::isfinite(entry.score) ? Json(entry.score)
                                                              : Json(entry.score > 0 ? "inf" : "-inf")));
}

// "fields" maps each name to its value in the entry's order (a name given twice keeps its first
// place and its last value); "pairs" is every [name, value] pair as the entry holds them.
Json item_json(const RedisStreamEntry& entry) {
  Json fields = Json::object();
  Json pairs = Json::array();
  for (const auto& [name, value] : entry.fields) {
    fields[name] = value;
    pairs.push_back(Json::array({name, value}));
  }
  return object_of(member("id", entry.id), member("fields", std::move(fields)),
                   member("pairs", std::move(pairs)));
}

Json cursor_text(const std::optional<std::uint64_t>& next) {
  return next && *next != 0 ? Json(std::to_string(*next)) : Json(nullptr);
}

template <typename Items>
Json page_json(const Items& items, Json next_cursor, const std::optional<std::uint64_t>& total) {
  Json list = Json::array();
  auto& elements = list.get_ref<Json::array_t&>();
  elements.reserve(items.size());
  for (const auto& item : items) elements.push_back(item_json(item));
  return object_of(member("items", std::move(list)), member("nextCursor", std::move(next_cursor)),
                   member("total", total ? Json(*total) : Json(nullptr)));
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

std::string redis_key_page_text(const RedisKeyPage& page) {
  std::string text;
  // Names, types and the members' own text, most pages' every byte: grown once at most.
  text.reserve(page.items.size() * 64 + 64);
  JsonTextWriter out(text);
  out.open_object();
  out.key("items");
  out.open_array();
  for (const RedisKeyItem& item : page.items) {
    out.open_object();
    out.member("name", item.name);
    out.member("keyType", item.key_type);
    out.key("ttlSeconds");
    if (item.ttl_seconds) {
      out.integer(*item.ttl_seconds);
    } else {
      out.null();
    }
    out.close_object();
  }
  out.close_array();
  out.key("nextCursor");
  append_json_value(out.value(), cursor_text(page.next_cursor));
  out.key("total");
  out.null();
  out.close_object();
  return text;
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
