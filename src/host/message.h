#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "support/json/json.h"

namespace quillmere::host {

// A value for one line of the transport: a JSON document, or JSON text written already (a result
// of many rows is written once, straight into its text, never built as a document first). It
// refers to what it was made from, which must outlive it.
class Message {
 public:
  Message(const Json& value) : value_(&value) {}  // NOLINT: a document is a message
  // `json_text` must be one compact, valid JSON value.
  static Message text(std::string_view json_text) {
    Message message;
    message.text_ = json_text;
    return message;
  }

  // Null for a message of text.
  const Json* value() const { return value_; }
  std::string_view text() const { return text_; }
  // As a document: the value, or the text parsed (receivers in the process itself).
  Json to_json() const { return value_ ? *value_ : Json::parse(text_); }

 private:
  Message() = default;
  const Json* value_ = nullptr;
  std::string_view text_;
};

// What a command answers, owned: a document or JSON text written already, and what to do once
// it is answered.
class Reply {
 public:
  Reply(Json value) : body_(std::move(value)) {}  // NOLINT: a document is a reply
  static Reply text(std::string json_text) {
    Reply reply{Json()};
    reply.body_ = std::move(json_text);
    return reply;
  }

  // The bytes of a reply written as text; 0 for a document.
  std::size_t text_size() const {
    const auto* text = std::get_if<std::string>(&body_);
    return text ? text->size() : 0;
  }

  Message message() const {
    if (const auto* text = std::get_if<std::string>(&body_)) return Message::text(*text);
    return Message(std::get<Json>(body_));
  }

  // Work that belongs to the command but need not delay its answer (records, events).
  Reply&& then(std::function<void()> after) && {
    after_ = std::move(after);
    return std::move(*this);
  }
  const std::function<void()>& after() const { return after_; }

 private:
  std::variant<Json, std::string> body_;
  std::function<void()> after_;
};

}  // namespace quillmere::host
