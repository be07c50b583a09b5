/*
 * Checks the structure of BSON documents and whole MongoDB reply messages by walking raw bytes,
 * returning a description of the first fault or nothing. mongo_reply_fault checks the header and
 * picks a walker by operation code; that walker hands each document to one_document, which runs a
 * DocumentWalk and moves the position past it. The walk keeps a stack of document ends instead of
 * recursing. Lengths read from the bytes are compared with what remains before they move a
 * position.
 */
#include "providers/database/mongodb/provider/mongo_wire_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillmere {
namespace {

constexpr std::int32_t kOpReply = 1;
constexpr std::int32_t kOpCompressed = 2012;
constexpr std::int32_t kOpMsg = 2013;

// Copies the bytes because BSON and wire fields need not be aligned. The caller has to make sure
// that 4 bytes are there.
std::int32_t read_int32(const std::uint8_t* at) {
  std::uint32_t value = 0;
  std::memcpy(&value, at, 4);  // little-endian on every target of this build
  return static_cast<std::int32_t>(value);
}

// The length of the NUL-terminated text at `pos` with its NUL, or 0 when no NUL comes before `end`.
std::size_t cstring_length(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t end) {
  // Counting the NUL keeps empty text apart from a missing end: an empty key gives 1, "ab" gives
  // 3, and only a failed search gives 0.
  const void* nul = pos < end ? std::memchr(bytes.data() + pos, 0, end - pos) : nullptr;
  return nul ? static_cast<const std::uint8_t*>(nul) - (bytes.data() + pos) + 1 : 0;
}

// Takes a length from cstring_length, so the NUL is dropped first. Keys go into fault messages and
// are cut there: one of 70 bytes shows its first 64 and "...".
std::string shown_key(std::span<const std::uint8_t> bytes, std::size_t pos, std::size_t length) {
  constexpr std::size_t kShown = 64;
  const std::size_t n = length == 0 ? 0 : length - 1;
  std::string key(reinterpret_cast<const char*>(bytes.data() + pos), std::min(n, kShown));
  return n > kShown ? key + "..." : key;
}

class DocumentWalk {
 public:
  explicit DocumentWalk(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::optional<std::string> run() {
    // The span may be longer than the document. The walk stops at the document's stated length,
    // and bytes after it are left to the caller.
    if (auto fault = open(0, bytes_.size(), "the document")) return fault;
    while (!ends_.empty()) {
      const std::size_t end = ends_.back();
      if (pos_ >= end) return "a document runs past its end";
      const std::uint8_t type = bytes_[pos_];
      if (type == 0) {
        // A zero type byte is the end marker and must be the document's last byte. The empty
        // document 05 00 00 00 00 has end 5 and its marker at 4, so 4 + 1 matches; a marker any
        // earlier means the stated length is too long.
        if (pos_ + 1 != end) return "a document ends before its stated length";
        pos_ = end;
        // The parent document, if there is one, is on top again and goes on at the byte after its
        // child.
        ends_.pop_back();
        continue;
      }
      // The search stops at end - 1, so the document's own end byte cannot pass for the NUL of an
      // unterminated key. The same limit goes to value(), which keeps pos_ at or below it and the
      // subtractions there from wrapping.
      const std::size_t key_length = cstring_length(bytes_, pos_ + 1, end - 1);
      if (key_length == 0) return "a field name runs past the end of its document";
      key_ = shown_key(bytes_, pos_ + 1, key_length);
      pos_ += 1 + key_length;
      if (auto fault = value(type, end - 1)) return fault;
    }
    return std::nullopt;
  }

  std::size_t length() const { return top_length_; }
  // The bytes of the longest string, code or binary value walked.
  std::size_t largest_value() const { return largest_value_; }

 private:
  // A document of its stated length at `at`, fitting within `limit`; walked from its first element.
  std::optional<std::string> open(std::size_t at, std::size_t limit, std::string_view what) {
    if (limit < at + 5) return fmt::format("{} is shorter than a document", what);
    const std::int32_t length = read_int32(bytes_.data() + at);
    // The sign is tested before the cast, since a negative length would turn into a huge unsigned
    // one. The smallest document is 5 bytes: the length field and the end byte.
    if (length < 5 || static_cast<std::size_t>(length) > limit - at) {
      return fmt::format("{} claims {} bytes where {} remain", what, length, limit - at);
    }
    if (bytes_[at + length - 1] != 0) return fmt::format("{} lacks its end byte", what);
    // Tested before the push: 200 documents may be open at once, and the 201st is refused.
    if (ends_.size() == kMongoMaxReplyDepth) {
      return fmt::format("{} nests deeper than {} levels, more than can be shown", what, kMongoMaxReplyDepth);
    }
    // Only the outermost document is opened with an empty stack, so nested ones leave the length
    // that one_document advances by untouched.
    if (ends_.empty()) top_length_ = static_cast<std::size_t>(length);
    ends_.push_back(at + static_cast<std::size_t>(length));
    pos_ = at + 4;
    return std::nullopt;
  }

  std::string in_field(std::string_view what) const { return fmt::format("{} of field '{}'", what, key_); }

  std::optional<std::string> fixed(std::size_t size, std::size_t limit) {
    if (limit - pos_ < size) return in_field("the value") + " runs past its document";
    pos_ += size;
    return std::nullopt;
  }

  std::optional<std::string> string(std::size_t limit) {
    if (limit - pos_ < 4) return in_field("the string") + " runs past its document";
    const std::int32_t length = read_int32(bytes_.data() + pos_);
    // The stated length counts the NUL, so 1 is the least, and the last byte is read only after
    // the length is known to fit. For "abc" the length is 4: pos_ moves by 8 and largest_value_
    // sees 3. NULs inside the text are accepted.
    if (length < 1 || static_cast<std::size_t>(length) > limit - pos_ - 4 ||
        bytes_[pos_ + 4 + length - 1] != 0) {
      return in_field("the string") + fmt::format(" claims {} bytes that do not fit", length);
    }
    pos_ += 4 + static_cast<std::size_t>(length);
    largest_value_ = std::max(largest_value_, static_cast<std::size_t>(length) - 1);
    return std::nullopt;
  }

  std::optional<std::string> value(std::uint8_t type, std::size_t limit) {
    switch (type) {
      case 0x01:  // double
      case 0x09:  // date-time
      case 0x11:  // timestamp
      case 0x12:  // int64
        return fixed(8, limit);
      case 0x02:  // string
      case 0x0D:  // code
      case 0x0E:  // symbol
        return string(limit);
      case 0x03:  // document
      case 0x04:  // array
        // Only pushes the nested document and moves pos_ to its first element; the loop in run()
        // walks it and then returns to the parent.
        return open(pos_, limit, in_field("the document"));
      case 0x05: {  // binary
        if (limit - pos_ < 5) return in_field("the binary value") + " runs past its document";
        const std::int32_t length = read_int32(bytes_.data() + pos_);
        if (length < 0 || static_cast<std::size_t>(length) > limit - pos_ - 5) {
          return in_field("the binary value") + fmt::format(" claims {} bytes that do not fit", length);
        }
        // Subtype 2 repeats the length inside its data: with an outer length of 10 the inner one
        // must be 6. Testing for at least 4 bytes first keeps the inner read within the value.
        if (bytes_[pos_ + 4] == 0x02 && (length < 4 || read_int32(bytes_.data() + pos_ + 5) != length - 4)) {
          return in_field("the old binary value") + " has an inner length that does not match";
        }
        pos_ += 5 + static_cast<std::size_t>(length);
        largest_value_ = std::max(largest_value_, static_cast<std::size_t>(length));
        return std::nullopt;
      }
      case 0x06:  // undefined
      case 0x0A:  // null
      case 0x7F:  // max key
      case 0xFF:  // min key
        return std::nullopt;
      case 0x07:  // object id
        return fixed(12, limit);
      case 0x08:  // boolean
        if (limit - pos_ < 1 || bytes_[pos_] > 1) return in_field("the boolean") + " is neither 0 nor 1";
        ++pos_;
        return std::nullopt;
      case 0x0B: {  // regular expression: pattern and options
        // Both parts are NUL-terminated text without a length, and either may be empty, taking one
        // byte.
        for (int part = 0; part < 2; ++part) {
          const std::size_t length = cstring_length(bytes_, pos_, limit);
          if (length == 0) return in_field("the regular expression") + " runs past its document";
          pos_ += length;
        }
        return std::nullopt;
      }
      case 0x0C:  // DBPointer: a string and an object id
        if (auto fault = string(limit)) return fault;
        return fixed(12, limit);
      case 0x0F: {  // code with scope: a total length, the code, the scope document
        if (limit - pos_ < 4) return in_field("the code with scope") + " runs past its document";
        const std::size_t start = pos_;
        const std::int32_t total = read_int32(bytes_.data() + pos_);
        // 14 is the smallest sum of parts: 4 for the total, 5 for an empty string with its length
        // and NUL, and 5 for an empty scope document.
        if (total < 14 || static_cast<std::size_t>(total) > limit - start) {
          return in_field("the code with scope") + fmt::format(" claims {} bytes that do not fit", total);
        }
        pos_ += 4;
        if (auto fault = string(start + total)) return fault;
        const std::size_t scope = pos_;
        // The scope must end exactly where the total says. The first test makes sure its length
        // field lies inside the value before the second reads it.
        if (scope + 4 > start + static_cast<std::size_t>(total) ||
            scope + static_cast<std::size_t>(read_int32(bytes_.data() + scope)) != start + total) {
          return in_field("the code with scope") + " has parts that do not add up to its length";
        }
        return open(scope, start + total, in_field("the scope"));
      }
      case 0x10:  // int32
        return fixed(4, limit);
      case 0x13:  // decimal128
        return fixed(16, limit);
      default:
        return fmt::format("field '{}' has the unknown BSON type 0x{:02x}", key_, type);
    }
  }

  std::span<const std::uint8_t> bytes_;
  std::vector<std::size_t> ends_;  // where each open document ends, innermost last
  std::size_t pos_ = 0;
  std::size_t top_length_ = 0;
  std::size_t largest_value_ = 0;
  std::string key_;
};

// Checks the document at `pos` and moves past it; it must fit before `end`. `largest` grows to its
// longest value.
std::optional<std::string> one_document(std::span<const std::uint8_t> message, std::size_t& pos,
                                        std::size_t end, std::size_t& largest) {
  // The walk sees only the bytes up to `end`, so a document cannot reach into the next section. On
  // a fault `pos` and `largest` stay as they were.
  DocumentWalk walk(message.subspan(pos, end - pos));
  if (auto fault = walk.run()) return fault;
  pos += walk.length();
  largest = std::max(largest, walk.largest_value());
  return std::nullopt;
}

std::optional<std::string> op_msg_fault(std::span<const std::uint8_t> message, std::size_t& largest) {
  // 21 bytes are the 16-byte header, 4 bytes of flags and at least one section kind byte.
  if (message.size() < 21) return "the message is too short for its sections";
  const auto flags = static_cast<std::uint32_t>(read_int32(message.data() + 16));
  // Flag bit 0 announces a 4-byte checksum after the sections. It is left out of the walk and its
  // value is not compared.
  const std::size_t end = message.size() - ((flags & 1u) ? 4 : 0);
  std::size_t pos = 20;
  bool body = false;
  while (pos < end) {
    const std::uint8_t kind = message[pos++];
    if (kind == 0) {
      if (body) return "the message has two body sections";
      body = true;
      if (auto fault = one_document(message, pos, end, largest)) return "its body: " + *fault;
    } else if (kind == 1) {
      if (end - pos < 4) return "a document sequence runs past the message";
      const std::int32_t size = read_int32(message.data() + pos);
      if (size < 5 || static_cast<std::size_t>(size) > end - pos) {
        return fmt::format("a document sequence claims {} bytes where {} remain", size, end - pos);
      }
      // The size counts its own 4 bytes, so it is added to the position before them. A size of 5
      // is a sequence with an empty name and no documents, which is accepted.
      const std::size_t sequence_end = pos + static_cast<std::size_t>(size);
      const std::size_t name = cstring_length(message, pos + 4, sequence_end);
      if (name == 0) return "a document sequence's name runs past it";
      pos += 4 + name;
      while (pos < sequence_end) {
        if (auto fault = one_document(message, pos, sequence_end, largest))
          return "a sequence document: " + *fault;
      }
    } else {
      return fmt::format("the message has a section of unknown kind {}", kind);
    }
  }
  if (!body) return "the message has no body section";
  return std::nullopt;
}

std::optional<std::string> op_reply_fault(std::span<const std::uint8_t> message, std::size_t& largest) {
  if (message.size() < 36) return "the legacy reply is too short for its header";
  // The count is the last field of the 36-byte fixed part. It is compared only after the walk and
  // sizes nothing, so a huge or negative count just fails to match.
  const std::int32_t count = read_int32(message.data() + 32);
  std::size_t pos = 36;
  std::int32_t seen = 0;
  while (pos < message.size()) {
    if (auto fault = one_document(message, pos, message.size(), largest))
      return "a reply document: " + *fault;
    ++seen;
  }
  if (seen != count) return fmt::format("the legacy reply announces {} documents and holds {}", count, seen);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> bson_document_fault(std::span<const std::uint8_t> bytes) {
  return DocumentWalk(bytes).run();
}

std::optional<std::string> mongo_reply_fault(std::span<const std::uint8_t> message,
                                             std::size_t* largest_value) {
  std::size_t largest = 0;
  // Lets the walkers write through one pointer whether or not the caller asked for the size. After
  // a fault it may hold the largest value of the documents that passed before it.
  if (!largest_value) largest_value = &largest;
  *largest_value = 0;
  if (message.size() < 16) return "the message is shorter than its header";
  // A negative length becomes a huge unsigned value and cannot match. Equality also rejects
  // trailing bytes, so the walkers can take message.size() as the end of the message.
  if (static_cast<std::size_t>(read_int32(message.data())) != message.size()) {
    return "the message length does not match its bytes";
  }
  switch (read_int32(message.data() + 12)) {
    case kOpMsg:
      return op_msg_fault(message, *largest_value);
    case kOpReply:
      return op_reply_fault(message, *largest_value);
    case kOpCompressed:
      return "the reply is compressed, which was never offered";
    default:
      return fmt::format("the reply has the unexpected operation code {}", read_int32(message.data() + 12));
  }
}

}  // namespace quillmere
