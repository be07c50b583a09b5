#include "support/json/json_cell_value.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "support/json/json_escape.h"
#include "support/json/json_numbers_exact.h"

namespace quillmere {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// An integer of at most 15 digits is a double's exactly; only its negative zero is not kept.
constexpr std::size_t kExactDigits = 15;
// Objects of up to this many keys are checked for a repeated one pair by pair; larger ones sorted.
constexpr std::ptrdiff_t kPairwiseKeys = 8;

// One pass over the text. Reading stops at the first thing that makes the cell text: a syntax
// error, a number a double changes, a key named twice in one object.
// The reader's containers, kept per thread so that reading a cell allocates nothing once they
// have grown to the documents' shape.
struct ReaderScratch {
  std::string open;                    // '{' or '[' per open container, innermost last
  std::vector<std::string_view> keys;  // the keys of every open object, in text order
  std::vector<std::size_t> starts;     // per open object: where its keys begin in `keys`
  std::vector<std::string_view> sorted;
  std::deque<std::string> unescaped;  // the keys that hold escapes, read

  void clear() {
    open.clear();
    keys.clear();
    starts.clear();
    unescaped.clear();
  }
};

// One pass over the text, without recursion. Reading stops at the first thing that makes the
// cell text: a syntax error, a number a double changes, a key named twice in one object.
class CellReader {
 public:
  CellReader(std::string_view text, ReaderScratch& scratch)
      : text_(text),
        open_(scratch.open),
        keys_(scratch.keys),
        starts_(scratch.starts),
        sorted_(scratch.sorted),
        unescaped_(scratch.unescaped) {
    scratch.clear();
  }

  bool shown_as_value() {
    skip_blanks();
    if (at_ == text_.size() || text_[at_] == '"') return false;
    // The null document, shown as a null value, would read as SQL NULL.
    if (text_.substr(at_, 4) == "null" &&
        text_.find_first_not_of(" \t\n\r", at_ + 4) == std::string_view::npos) {
      return false;
    }
    bool want_value = true;
    for (;;) {
      skip_blanks();
      if (want_value) {
        if (at_ == text_.size()) return false;
        const char c = text_[at_];
        if (c != '{' && c != '[') {
          if (!scalar()) return false;
          want_value = false;
          continue;
        }
        ++at_;
        skip_blanks();
        if (at_ < text_.size() && text_[at_] == (c == '{' ? '}' : ']')) {
          ++at_;
          want_value = false;
          continue;
        }
        open_.push_back(c);
        if (c == '{') {
          starts_.push_back(keys_.size());
          if (!key()) return false;
        }
        continue;
      }
      // After a value: the end of the document, or the next member or item of what is open.
      if (open_.empty()) return at_ == text_.size();
      if (at_ == text_.size()) return false;
      const char c = text_[at_++];
      const bool object = open_.back() == '{';
      if (c == ',') {
        if (object && !key()) return false;
        want_value = true;
        continue;
      }
      if (c != (object ? '}' : ']')) return false;
      if (object && !close_object()) return false;
      open_.pop_back();
    }
  }

 private:
  void skip_blanks() {
    while (at_ < text_.size() && is_blank(text_[at_])) ++at_;
  }

  // A string, number or literal.
  bool scalar() {
    const char c = text_[at_];
    if (c == '"') return string(nullptr);
    if (c == '-' || is_digit(c)) return number();
    for (const std::string_view word : {"true", "false", "null"}) {
      if (text_.substr(at_, word.size()) == word) {
        at_ += word.size();
        return true;
      }
    }
    return false;
  }

  // A member's key and its colon.
  bool key() {
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != '"') return false;
    std::string_view name;
    if (!string(&name)) return false;
    keys_.push_back(name);
    skip_blanks();
    if (at_ == text_.size() || text_[at_] != ':') return false;
    ++at_;
    return true;
  }

  // False when the object just closed names a key twice.
  bool close_object() {
    const auto first = keys_.begin() + static_cast<std::ptrdiff_t>(starts_.back());
    bool repeated = false;
    if (keys_.end() - first <= kPairwiseKeys) {
      for (auto a = first; a != keys_.end() && !repeated; ++a)
        repeated = std::find(a + 1, keys_.end(), *a) != keys_.end();
    } else {
      sorted_.assign(first, keys_.end());
      std::sort(sorted_.begin(), sorted_.end());
      repeated = std::adjacent_find(sorted_.begin(), sorted_.end()) != sorted_.end();
    }
    keys_.erase(first, keys_.end());
    starts_.pop_back();
    return !repeated;
  }

  // A string at the quote; `name`, when given, gets its unescaped content.
  bool string(std::string_view* name) {
    const std::size_t begin = ++at_;
    std::string* unescaped = nullptr;  // for `name`, from the first escape on
    std::size_t copied = begin;        // where the text not yet in `unescaped` starts
    while (at_ < text_.size()) {
      const char c = text_[at_];
      if (c == '"') {
        if (name != nullptr && unescaped != nullptr) {
          *name = unescaped->append(text_.substr(copied, at_ - copied));
        } else if (name != nullptr) {
          *name = text_.substr(begin, at_ - begin);
        }
        ++at_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        ++at_;
        continue;
      }
      if (name != nullptr) {
        if (unescaped == nullptr) unescaped = &unescaped_.emplace_back();
        unescaped->append(text_.substr(copied, at_ - copied));
      }
      ++at_;
      if (read_json_escape(text_, at_, unescaped) != JsonEscapeFault::None) return false;
      copied = at_;
    }
    return false;
  }

  // A number in JSON's syntax whose value a double gives back.
  bool number() {
    const std::size_t begin = at_;
    if (text_[at_] == '-') ++at_;
    if (at_ == text_.size() || !is_digit(text_[at_])) return false;
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    bool integer = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      integer = false;
      if (++at_ == text_.size() || !is_digit(text_[at_])) return false;
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      integer = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ == text_.size() || !is_digit(text_[at_])) return false;
      while (at_ < text_.size() && is_digit(text_[at_])) ++at_;
    }
    const std::string_view number = text_.substr(begin, at_ - begin);
    const bool negative = number.front() == '-';
    if (integer && number.size() - negative <= kExactDigits) return !(negative && number == "-0");
    return json_number_exact(number);
  }

  std::string_view text_;
  std::size_t at_ = 0;
  std::string& open_;
  std::vector<std::string_view>& keys_;
  std::vector<std::size_t>& starts_;
  std::vector<std::string_view>& sorted_;
  std::deque<std::string>& unescaped_;
};

}  // namespace

bool json_cell_shown_as_value(std::string_view json_text) {
  thread_local ReaderScratch scratch;
  return CellReader(json_text, scratch).shown_as_value();
}

}  // namespace quillmere
