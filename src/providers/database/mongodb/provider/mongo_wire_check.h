#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quillmere {

// The largest reply message accepted: above the 48,000,000 bytes a server may send.
inline constexpr std::size_t kMongoMaxReplyBytes = 64u << 20;

// Documents and arrays open at once in one reply document, itself counted. Its values are shown as
// Extended JSON written by libbson, which writes a marker that is no JSON in place of a document
// below 201 levels; a reply nested deeper is refused whole (a server keeps stored documents to
// about 100 levels, so only a hostile one sends such a reply).
inline constexpr std::size_t kMongoMaxReplyDepth = 200;

// What is wrong with a BSON document at the start of `bytes`: a length that does not fit the bytes
// it is given (also of a nested document, string or binary against its parent), a missing end
// byte, an element of an unknown type, or nesting deeper than kMongoMaxReplyDepth. None when it
// reads cleanly. The walk keeps its own stack, so a deep document is refused without recursion.
std::optional<std::string> bson_document_fault(std::span<const std::uint8_t> bytes);

// What is wrong with one whole reply message from a server (its 16-byte header included): an
// OP_MSG whose sections or documents do not fill it exactly, an OP_REPLY whose documents do not
// match its count, any other operation (a compressed reply among them, compression is never
// offered), or a fault of one of its documents. None when every byte reads cleanly. When given,
// `largest_value` receives the bytes of the longest string, code or binary value of a clean reply.
std::optional<std::string> mongo_reply_fault(std::span<const std::uint8_t> message,
                                             std::size_t* largest_value = nullptr);

}  // namespace quillmere
