#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "providers/database/mongodb/provider/mongo_checked_stream_internal.h"
#include "providers/database/mongodb/provider/mongo_operation_scope_internal.h"
#include "providers/database/mongodb/provider/mongo_wire_check.h"

// The driver's own way of opening a connection (TCP or a Unix socket, then TLS as the client is
// set up for). Exported by libmongoc 1.x for custom initiators to wrap; its header is not public.
extern "C" mongoc_stream_t* mongoc_client_default_stream_initiator(const mongoc_uri_t* uri,
                                                                   const mongoc_host_list_t* host,
                                                                   void* client, bson_error_t* error);

namespace quillmere {
namespace {

// Not one of the driver's own stream types: nothing in it casts this stream to one of those.
constexpr int kCheckedStreamType = 0x51;
// The type of the driver's buffered stream, which its default initiator puts over the connection
// (its header with the stream types is not public).
constexpr int kBufferedStreamType = 3;

thread_local std::optional<MongoRefusedRead> refused_read;

// A wait for the server is cut into slices this long, so that a cancel ends it soon.
constexpr std::chrono::milliseconds kSlice{50};
constexpr std::chrono::milliseconds kNoLimit = std::chrono::milliseconds::max();

using Clock = std::chrono::steady_clock;

// A stream over the driver's own: writes pass through; reads hand out only whole replies that were
// read and checked first. The vtable comes first, so the driver's pointer is this object's.
struct CheckedStream {
  mongoc_stream_t vtable{};
  mongoc_stream_t* base = nullptr;
  // What the reads go to: the stream under the driver's read buffer, whose every timed-out slice
  // would log a warning (this stream reads whole replies itself).
  mongoc_stream_t* reader = nullptr;
  std::vector<std::uint8_t> message;  // the checked reply being handed out
  std::size_t handed = 0;             // how much of it the driver has read

  static CheckedStream* of(mongoc_stream_t* stream) { return reinterpret_cast<CheckedStream*>(stream); }

  // Reads and checks the next whole reply; false (errno set) when the read fails or is refused,
  // the refusal kept for take_refused_read. `timeout_msec` is the driver's own limit (none when
  // not positive).
  bool next_message(std::int32_t timeout_msec) {
    const MongoReadLimits* limits = current_mongo_read_limits();
    const std::chrono::milliseconds driver =
        timeout_msec > 0 ? std::chrono::milliseconds(timeout_msec) : kNoLimit;
    message.assign(4, 0);
    handed = 0;
    const std::chrono::milliseconds first = limits && limits->first_byte ? *limits->first_byte : kNoLimit;
    if (!read_exact(message.data(), 4, driver, limits, first)) return false;
    std::int32_t length = 0;
    std::memcpy(&length, message.data(), 4);
    if (length < 16 || static_cast<std::size_t>(length) > kMongoMaxReplyBytes) {
      return refuse({MongoRefusedRead::Reason::Malformed,
                     "the reply claims a length of " + std::to_string(length) + " bytes",
                     {}});
    }
    if (limits && limits->result_cap &&
        limits->received + static_cast<std::uint64_t>(length) > *limits->result_cap) {
      return refuse({MongoRefusedRead::Reason::OverCap, {}, {}, *limits->result_cap});
    }
    if (limits) limits->received += static_cast<std::uint64_t>(length);
    message.resize(static_cast<std::size_t>(length));
    if (!read_exact(message.data() + 4, message.size() - 4, driver, limits,
                    limits ? limits->stall : kNoLimit)) {
      return false;
    }
    std::size_t largest_value = 0;
    if (auto fault = mongo_reply_fault(message, &largest_value))
      return refuse({MongoRefusedRead::Reason::Malformed, *fault, {}});
    if (limits && limits->value_cap && largest_value > *limits->value_cap)
      return refuse({MongoRefusedRead::Reason::OverValueCap, {}, {}, *limits->value_cap});
    return true;
  }

  // Exactly `size` bytes, in slices: false on a failed read, at the driver's limit `driver`, and
  // (refused) on a cancel, at `wait` or at the call's deadline; kNoLimit for either is none.
  bool read_exact(std::uint8_t* out, std::size_t size, std::chrono::milliseconds driver,
                  const MongoReadLimits* limits, std::chrono::milliseconds wait) {
    const Clock::time_point start = Clock::now();
    std::size_t got = 0;
    while (got < size) {
      if (limits && limits->stop && limits->stop->cancelled) {
        return refuse({MongoRefusedRead::Reason::Cancelled, {}, {}});
      }
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      if (waited >= wait) return refuse({MongoRefusedRead::Reason::Deadline, {}, wait});
      std::chrono::milliseconds left = kNoLimit;
      if (limits && limits->call_deadline) {
        left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limits->call_deadline->at - Clock::now());
        if (left.count() <= 0)
          return refuse({MongoRefusedRead::Reason::Deadline, {}, limits->call_deadline->length});
      }
      if (waited >= driver) {
        errno = ETIMEDOUT;
        return false;
      }
      const std::chrono::milliseconds slice = std::min({kSlice, wait - waited, driver - waited, left});
      const ssize_t n =
          mongoc_stream_read(reader, out + got, size - got, 1,
                             static_cast<std::int32_t>(std::max<std::int64_t>(1, slice.count())));
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || !(mongoc_stream_timed_out(reader) || errno == EAGAIN || errno == EWOULDBLOCK)) {
        return false;  // closed, or a socket error (a slice too short to wait answers EAGAIN)
      }
    }
    return true;
  }

  bool refuse(MongoRefusedRead refusal) {
    if (refusal.reason == MongoRefusedRead::Reason::Malformed) {
      spdlog::warn("mongodb: a reply was refused before the driver read it: {}", refusal.detail);
    }
    // A refused reply is left unread: the driver closes the connection it came on.
    errno = refusal.reason == MongoRefusedRead::Reason::Cancelled  ? ECANCELED
            : refusal.reason == MongoRefusedRead::Reason::Deadline ? ETIMEDOUT
                                                                   : EPROTO;
    refused_read = std::move(refusal);
    message.clear();
    handed = 0;
    return false;
  }

  std::size_t pending() const { return message.size() - handed; }
};

void destroy_stream(mongoc_stream_t* stream) {
  CheckedStream* self = CheckedStream::of(stream);
  mongoc_stream_destroy(self->base);
  delete self;
}

void fail_stream(mongoc_stream_t* stream) {
  CheckedStream* self = CheckedStream::of(stream);
  mongoc_stream_failed(self->base);
  delete self;
}

int close_stream(mongoc_stream_t* stream) { return mongoc_stream_close(CheckedStream::of(stream)->base); }

int flush_stream(mongoc_stream_t* stream) { return mongoc_stream_flush(CheckedStream::of(stream)->base); }

ssize_t write_stream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, int32_t timeout_msec) {
  return mongoc_stream_writev(CheckedStream::of(stream)->base, iov, iovcnt, timeout_msec);
}

ssize_t read_stream(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t iovcnt, size_t min_bytes,
                    int32_t timeout_msec) {
  CheckedStream* self = CheckedStream::of(stream);
  std::size_t copied = 0;
  for (std::size_t i = 0; i < iovcnt; ++i) {
    auto* out = static_cast<std::uint8_t*>(iov[i].iov_base);
    std::size_t filled = 0;
    while (filled < iov[i].iov_len) {
      if (self->pending() == 0) {
        // A whole reply is read only when the caller still needs bytes.
        if (copied >= min_bytes) return static_cast<ssize_t>(copied);
        if (!self->next_message(timeout_msec)) return copied > 0 ? static_cast<ssize_t>(copied) : -1;
      }
      const std::size_t n = std::min(iov[i].iov_len - filled, self->pending());
      std::memcpy(out + filled, self->message.data() + self->handed, n);
      self->handed += n;
      filled += n;
      copied += n;
    }
  }
  return static_cast<ssize_t>(copied);
}

int setsockopt_stream(mongoc_stream_t* stream, int level, int optname, void* optval,
                      mongoc_socklen_t optlen) {
  return mongoc_stream_setsockopt(CheckedStream::of(stream)->base, level, optname, optval, optlen);
}

mongoc_stream_t* base_of(mongoc_stream_t* stream) { return CheckedStream::of(stream)->base; }

bool check_closed_stream(mongoc_stream_t* stream) {
  CheckedStream* self = CheckedStream::of(stream);
  return self->pending() == 0 && mongoc_stream_check_closed(self->base);
}

ssize_t poll_streams(mongoc_stream_poll_t* streams, size_t nstreams, int32_t timeout) {
  std::vector<mongoc_stream_poll_t> bases(streams, streams + nstreams);
  for (mongoc_stream_poll_t& entry : bases) entry.stream = CheckedStream::of(entry.stream)->base;
  const ssize_t ready = mongoc_stream_poll(bases.data(), nstreams, timeout);
  for (size_t i = 0; i < nstreams; ++i) streams[i].revents = bases[i].revents;
  return ready;
}

bool timed_out_stream(mongoc_stream_t* stream) {
  return mongoc_stream_timed_out(CheckedStream::of(stream)->base);
}

bool should_retry_stream(mongoc_stream_t* stream) {
  return mongoc_stream_should_retry(CheckedStream::of(stream)->base);
}

mongoc_stream_t* open_checked_stream(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* client,
                                     bson_error_t* error) {
  mongoc_stream_t* base = mongoc_client_default_stream_initiator(uri, host, client, error);
  if (!base) return nullptr;
  auto* self = new CheckedStream();
  self->base = base;
  mongoc_stream_t* unbuffered =
      base->type == kBufferedStreamType ? mongoc_stream_get_base_stream(base) : nullptr;
  self->reader = unbuffered ? unbuffered : base;
  self->vtable.type = kCheckedStreamType;
  self->vtable.destroy = destroy_stream;
  self->vtable.failed = fail_stream;
  self->vtable.close = close_stream;
  self->vtable.flush = flush_stream;
  self->vtable.writev = write_stream;
  self->vtable.readv = read_stream;
  self->vtable.setsockopt = setsockopt_stream;
  self->vtable.get_base_stream = base_of;
  self->vtable.check_closed = check_closed_stream;
  self->vtable.poll = poll_streams;
  self->vtable.timed_out = timed_out_stream;
  self->vtable.should_retry = should_retry_stream;
  return &self->vtable;
}

}  // namespace

void check_replies_of(mongoc_client_t* client) {
  mongoc_client_set_stream_initiator(client, open_checked_stream, client);
}

std::optional<MongoRefusedRead> take_refused_read() { return std::exchange(refused_read, std::nullopt); }

}  // namespace quillmere
