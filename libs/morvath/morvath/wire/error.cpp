/*
 * Builds the client's exceptions through one named factory per kind of failure. A factory hands
 * the private constructor a display text for what() and a bare text for text(), then fills in the
 * fields that belong to its kind and returns the error by value for the caller to throw. Fields it
 * leaves alone keep their class defaults.
 */
#include "morvath/wire/error.h"

#include <fmt/format.h>

namespace morvath {

TdsClientError::TdsClientError(TdsErrorKind kind, std::string display, std::string text)
    : std::runtime_error(std::move(display)), kind_(kind), text_(std::move(text)) {}

TdsClientError TdsClientError::io(TdsIoKind kind, std::string text) {
  // The bare text is copied, not moved: argument evaluation order is unspecified, so a move could
  // empty it before the formatting reads it.
  TdsClientError e(TdsErrorKind::Io,
                   fmt::format("An error occurred during the attempt of performing I/O: {}", text), text);
  e.io_kind_ = kind;
  return e;
}

TdsClientError TdsClientError::server(uint32_t number, uint8_t severity, std::string message) {
  TdsClientError e(TdsErrorKind::Server,
                   fmt::format("Server error {} (severity {}): {}", number, severity, message), message);
  e.number_ = number;
  e.severity_ = severity;
  return e;
}

TdsClientError TdsClientError::server_without_message() {
  const std::string text = "The server reported an error without a message";
  TdsClientError e(TdsErrorKind::Server, text, text);
  // Number and severity stay 0 here, so this flag is what tells the case apart.
  e.message_missing_ = true;
  return e;
}

TdsClientError TdsClientError::protocol(std::string text) {
  return TdsClientError(TdsErrorKind::Protocol, fmt::format("Protocol error: {}", text), text);
}

TdsClientError TdsClientError::routing(std::string host, uint16_t port) {
  // The host travels as the bare text, which routing_host() returns.
  TdsClientError e(
      TdsErrorKind::Routing,
      fmt::format("Server requested a connection to an alternative address: `{}:{}`", host, port), host);
  e.port_ = port;
  return e;
}

TdsClientError TdsClientError::tls(std::string text) {
  return TdsClientError(TdsErrorKind::Tls, fmt::format("TLS error: {}", text), text);
}

TdsClientError TdsClientError::encoding(std::string text) {
  return TdsClientError(TdsErrorKind::Encoding, fmt::format("Error forming a string: {}", text), text);
}

TdsClientError TdsClientError::conversion(std::string text) {
  return TdsClientError(TdsErrorKind::Conversion, fmt::format("Conversion error: {}", text), text);
}

TdsClientError TdsClientError::config(std::string text) {
  return TdsClientError(TdsErrorKind::Config, fmt::format("Invalid configuration: {}", text), text);
}

}  // namespace morvath
