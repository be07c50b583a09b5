#include "services/export/sql_server_cell_text.h"

#include <algorithm>
#include <cstdint>

namespace quillmere {
namespace {

constexpr std::size_t kNanoDigits = 9;

// The fraction of a date-time or time text: where its digits start and how many there are.
struct Fraction {
  std::size_t start = 0;
  std::size_t digits = 0;
};

std::optional<Fraction> fraction_of(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  Fraction fraction{dot + 1, 0};
  while (fraction.start + fraction.digits < text.size() && text[fraction.start + fraction.digits] >= '0' &&
         text[fraction.start + fraction.digits] <= '9')
    ++fraction.digits;
  return fraction;
}

// The fraction cut to `keep` digits when the digits past them are all zeros.
std::optional<std::string> cut_zeros(std::string_view text, const Fraction& fraction, std::size_t keep) {
  const std::string_view past = text.substr(fraction.start + keep, fraction.digits - keep);
  if (past.find_first_not_of('0') != std::string_view::npos) return std::nullopt;
  std::string out(text.substr(0, fraction.start + keep));
  out.append(text.substr(fraction.start + fraction.digits));
  return out;
}

// The fraction rounded to three digits. A datetime's 1/300 s never rounds up to a whole second
// (its largest fraction is 0.99666...), so no carry reaches the seconds.
std::optional<std::string> round_to_milliseconds(std::string_view text, const Fraction& fraction) {
  if (fraction.digits > kNanoDigits) return std::nullopt;
  std::uint32_t nanos = 0;
  for (std::size_t i = 0; i < kNanoDigits; ++i) {
    nanos =
        nanos * 10 + (i < fraction.digits ? static_cast<std::uint32_t>(text[fraction.start + i] - '0') : 0);
  }
  const std::uint32_t millis = (nanos + 500'000) / 1'000'000;
  if (millis > 999) return std::nullopt;
  std::string out(text.substr(0, fraction.start));
  out.push_back(static_cast<char>('0' + millis / 100));
  out.push_back(static_cast<char>('0' + millis / 10 % 10));
  out.push_back(static_cast<char>('0' + millis % 10));
  out.append(text.substr(fraction.start + fraction.digits));
  return out;
}

}  // namespace

std::optional<std::string> sql_server_cell_text(const ResultColumn& column, std::string_view text) {
  if (column.kind != ParamKind::Datetime && column.kind != ParamKind::Time) return std::nullopt;
  const std::optional<Fraction> fraction = fraction_of(text);
  if (!fraction) return std::nullopt;
  // datetime and smalldatetime are both shown as "datetime"; a smalldatetime has no fraction.
  if (column.type == "datetime") {
    if (fraction->digits <= 3) return std::nullopt;
    return round_to_milliseconds(text, *fraction);
  }
  constexpr std::size_t kServerDigits = 7;
  if (fraction->digits <= kServerDigits) return std::nullopt;
  return cut_zeros(text, *fraction, kServerDigits);
}

}  // namespace quillmere
