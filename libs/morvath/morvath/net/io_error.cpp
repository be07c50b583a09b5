/*
 * Sorts socket error codes into the client's I/O error kinds; codes without a kind become Other
 * and keep the system's message.
 */
#include "morvath/net/io_error.h"

#include <boost/asio/error.hpp>

namespace morvath {

TdsClientError io_error_from(const boost::system::error_code& ec) {
  namespace e = boost::asio::error;
  TdsIoKind kind = TdsIoKind::Other;
  if (ec == e::eof) {
    return TdsClientError::io(TdsIoKind::UnexpectedEof, "End of file");
  } else if (ec == e::timed_out || ec == e::operation_aborted) {
    // An aborted operation is reported as a time-out, the same as an expired one.
    kind = TdsIoKind::TimedOut;
  } else if (ec == e::connection_reset || ec == e::broken_pipe || ec == e::connection_aborted) {
    kind = TdsIoKind::ConnectionReset;
  }
  return TdsClientError::io(kind, ec.message());
}

}  // namespace morvath
