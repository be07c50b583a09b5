#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere {

// The keys of a result's rows in row order, held as one text with each key's end: a key costs
// its bytes and four more however short it is, and a large result's keys take two blocks, not one
// string each. The text holds at most 4 GiB (an append beyond throws std::length_error and adds
// nothing): keys are a small part of their rows, which no reply carries that many of. Moved with
// its result from the provider to the reply; not thread-safe.
class RowKeys {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::string_view;

    const_iterator() = default;
    std::string_view operator*() const { return keys_->key(index_); }
    const_iterator& operator++() {
      ++index_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++index_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return index_ == other.index_; }

   private:
    friend class RowKeys;
    const_iterator(const RowKeys* keys, std::size_t index) : keys_(keys), index_(index) {}
    const RowKeys* keys_ = nullptr;
    std::size_t index_ = 0;
  };
  using iterator = const_iterator;
  using value_type = std::string_view;

  std::size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  // Key `index` (below size()); it points into the keys and lives until they next change.
  std::string_view key(std::size_t index) const {
    const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(text_).substr(begin, ends_[index] - begin);
  }
  // The first key, of keys that are not empty.
  std::string_view front() const { return key(0); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, ends_.size()); }

  void append(std::string_view key) {
    text_ += key;
    end_key();
  }
  // Appends one key that `write` makes by appending its bytes to the string it is given (and
  // changing nothing before them), so a key is made in place without a string of its own.
  template <class Write>
  void append_with(Write&& write) {
    write(text_);
    end_key();
  }
  // Room for the ends of `keys` keys (their text grows as it is appended).
  void reserve(std::size_t keys) { ends_.reserve(keys); }
  // Keeps the first `count` keys.
  void truncate(std::size_t count);
  // Empties the keys and frees their memory.
  void release();

  // The keys as a JSON list of strings, ["a","b"], escaped as the document writer escapes them.
  void append_json_text(std::string& out) const;
  // The size of that list when no key needs an escape, to reserve room for it once.
  std::size_t json_text_size_hint() const { return text_.size() + 3 * ends_.size() + 2; }

  bool operator==(const RowKeys& other) const = default;

 private:
  // Ends the key appended to text_ after the last end.
  void end_key();

  std::string text_;                 // the keys one after another
  std::vector<std::uint32_t> ends_;  // one past each key's last byte in text_
};

}  // namespace quillmere
