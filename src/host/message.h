#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "support/json/json.h"

namespace quillmere::host {

// A value for one line of the transport: a JSON document, or JSON text written already (a result
// of many rows is written once, straight into its text, never built as a document first), in
// parts that are written one after another. It refers to what it was made from, which must
// outlive it.
class Message {
 public:
  Message(const Json& value) : value_(&value) {}  // NOLINT: a document is a message
  // `json_text` must be one compact, valid JSON value.
  static Message text(std::string_view json_text) { return text_parts({json_text}); }
  // The parts, joined in order, must be one compact, valid JSON value.
  static Message text_parts(std::vector<std::string_view> parts) {
    Message message;
    message.parts_ = std::move(parts);
    return message;
  }

  // Null for a message of text.
  const Json* value() const { return value_; }
  const std::vector<std::string_view>& text_parts() const { return parts_; }
  // As a document: the value, or the text parsed (receivers in the process itself).
  Json to_json() const {
    if (value_) return *value_;
    std::string text;
    for (std::string_view part : parts_) text += part;
    return Json::parse(text);
  }

 private:
  Message() = default;
  const Json* value_ = nullptr;
  std::vector<std::string_view> parts_;
};

// What a command answers, owned: a document or JSON text written already, and what to do once
// it is answered.
class Reply {
 public:
  Reply(Json value) : body_(std::move(value)) {}  // NOLINT: a document is a reply
  static Reply text(std::string json_text) {
    std::vector<std::string> parts;
    parts.push_back(std::move(json_text));
    return text_parts(std::move(parts));
  }
  // The parts, joined in order, must be one compact, valid JSON value; they are written as they
  // are, never joined into one copy.
  static Reply text_parts(std::vector<std::string> parts) {
    Reply reply{Json()};
    reply.body_ = std::move(parts);
    return reply;
  }

  // The bytes of a reply written as text; 0 for a document.
  std::size_t text_size() const {
    const auto* parts = std::get_if<std::vector<std::string>>(&body_);
    std::size_t size = 0;
    if (parts)
      for (const std::string& part : *parts) size += part.size();
    return size;
  }

  Message message() const {
    if (const auto* parts = std::get_if<std::vector<std::string>>(&body_)) {
      return Message::text_parts(std::vector<std::string_view>(parts->begin(), parts->end()));
    }
    return Message(std::get<Json>(body_));
  }

  // Work that belongs to the command but need not delay its answer (records, events).
  Reply&& then(std::function<void()> after) && {
    after_ = std::move(after);
    return std::move(*this);
  }
  const std::function<void()>& after() const { return after_; }

 private:
  std::variant<Json, std::vector<std::string>> body_;
  std::function<void()> after_;
};

}  // namespace quillmere::host
