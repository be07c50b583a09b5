#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace morvath {

// How an I/O failure came about; callers tell a dead link (time-out, reset, end of file) from
// the others by it.
enum class TdsIoKind { TimedOut, UnexpectedEof, ConnectionReset, InvalidInput, Other };

enum class TdsErrorKind { Io, Server, Protocol, Routing, Tls, Encoding, Conversion, Config };

// The one failure type of the client. Thrown by every operation that fails; `what()` is the
// display text that callers embed unchanged in their own messages.
class TdsClientError : public std::runtime_error {
 public:
  static TdsClientError io(TdsIoKind kind, std::string text);
  static TdsClientError server(uint32_t number, uint8_t severity, std::string message);
  // A completion the server flagged as failed without sending an ERROR token for it.
  static TdsClientError server_without_message();
  static TdsClientError protocol(std::string text);
  static TdsClientError routing(std::string host, uint16_t port);
  static TdsClientError tls(std::string text);
  static TdsClientError encoding(std::string text);
  static TdsClientError conversion(std::string text);
  static TdsClientError config(std::string text);

  TdsErrorKind kind() const { return kind_; }
  TdsIoKind io_kind() const { return io_kind_; }
  // The bare text of an I/O, protocol, TLS, encoding, conversion or configuration failure, or the
  // server's message text.
  const std::string& text() const { return text_; }
  uint32_t server_number() const { return number_; }
  uint8_t server_severity() const { return severity_; }
  bool server_message_missing() const { return message_missing_; }
  const std::string& routing_host() const { return text_; }
  uint16_t routing_port() const { return port_; }

 private:
  TdsClientError(TdsErrorKind kind, std::string display, std::string text);

  TdsErrorKind kind_;
  TdsIoKind io_kind_ = TdsIoKind::Other;
  std::string text_;
  uint32_t number_ = 0;
  uint8_t severity_ = 0;
  uint16_t port_ = 0;
  bool message_missing_ = false;
};

}  // namespace morvath
