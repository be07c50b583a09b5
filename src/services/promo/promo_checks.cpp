/*
 * Checks the texts and the end time of an offer, each check answering nothing at the first rule
 * broken. The time parser walks the trimmed text with one shared position that its small helpers
 * advance only on success, so the calls must follow the order of the format.
 */
#include "services/promo/promo_checks.h"

#include <chrono>

#include "support/text/unicode_trim.h"
#include "support/text/utf8_code_point.h"

namespace quillmere {

std::optional<std::string> offer_display_text(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  std::size_t count = 0;
  // The position moves by bytes and `count` by code points: "é" takes two bytes but counts once. A
  // length of 0 from the decoder ends the check, as the loop could not advance.
  for (std::size_t pos = 0; pos < trimmed.size(); ++count) {
    const Utf8CodePoint next = decode_utf8(trimmed, pos);
    if (next.length == 0) return std::nullopt;
    const char32_t cp = next.code_point;
    if (cp < 32 || (cp >= 127 && cp <= 159)) return std::nullopt;
    pos += next.length;
  }
  if (count > limit) return std::nullopt;
  return std::string(trimmed);
}

namespace {

// Reads `width` decimal digits at `pos`, moving past them.
std::optional<int> digits(std::string_view text, std::size_t& pos, std::size_t width) {
  if (pos + width > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += width;
  return value;
}

bool expect(std::string_view text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> offer_end_seconds(std::string_view raw) {
  const std::string_view text = trim_unicode_white_space(raw);
  std::size_t pos = 0;
  const auto year = digits(text, pos, 4);
  if (!year || !expect(text, pos, '-')) return std::nullopt;
  const auto month = digits(text, pos, 2);
  if (!month || !expect(text, pos, '-')) return std::nullopt;
  const auto day = digits(text, pos, 2);
  if (!day || pos >= text.size()) return std::nullopt;
  const char separator = text[pos++];
  if (separator != 'T' && separator != 't' && separator != ' ') return std::nullopt;
  const auto hour = digits(text, pos, 2);
  if (!hour || !expect(text, pos, ':')) return std::nullopt;
  const auto minute = digits(text, pos, 2);
  if (!minute || !expect(text, pos, ':')) return std::nullopt;
  const auto second = digits(text, pos, 2);
  if (!second) return std::nullopt;
  if (pos < text.size() && text[pos] == '.') {
    // At least one digit must follow the dot: "00.5Z" passes, "00.Z" does not.
    const std::size_t first = ++pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    if (pos == first) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else {
    if (text[pos] != '+' && text[pos] != '-') return std::nullopt;
    ++pos;
    const auto offset_hours = digits(text, pos, 2);
    if (!offset_hours || !expect(text, pos, ':')) return std::nullopt;
    const auto offset_minutes = digits(text, pos, 2);
    if (!offset_minutes || *offset_hours > 23 || *offset_minutes > 59) return std::nullopt;
    // The offset must be well formed and also zero, so "+02:00" is refused rather than converted.
    if (*offset_hours != 0 || *offset_minutes != 0) return std::nullopt;
  }
  // Characters left over after the zone refuse the whole text.
  if (pos != text.size()) return std::nullopt;
  using namespace std::chrono;
  // A year_month_day can hold a date that does not exist, such as 2023-02-29; ok() below turns it
  // away before the conversion to days.
  const year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                            std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const int whole_second = *second == 60 ? 59 : *second;
  // The sum has the precision of seconds: 1970-01-02T00:01:60Z gives 86400 + 60 + 59 = 86519.
  const auto instant = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(whole_second);
  return instant.time_since_epoch().count();
}

}  // namespace quillmere
