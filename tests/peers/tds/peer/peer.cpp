/*
 * Runs a TDS server on one background thread: an accept loop picks the JSON script for each
 * connection and starts a coroutine that goes through pre-login, TLS if agreed, Login7 and then
 * requests answered by rule. The coroutines share one io_context run by that single thread, so
 * session data needs no lock; the event list is also read by other threads and is guarded by the
 * mutex in State. Outgoing bytes pass through write() and incoming ones through fill(), the two
 * places where encryption is applied.
 */
#include "peer/peer.h"

#include <fmt/format.h>

#include <boost/asio.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "peer/tls.h"
#include "peer/wire.h"

namespace tdspeer {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using nlohmann::json;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

struct TdsPeer::State {
  json script;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread thread;
  mutable std::mutex mutex;
  json events = json::array();
  std::string transcript_file;
  // Connections accepted so far, which picks the next entry of the script's "connections"; used on
  // the peer's thread only.
  size_t connections = 0;
  // The sockets of the sessions, touched on the peer's thread only.
  std::vector<std::weak_ptr<tcp::socket>> sockets;

  // The file is opened and closed again for each event, so its line is written out by the time
  // this returns. One lock covers both file and list, which keeps them in the same order.
  void record(json event) {
    std::lock_guard lock(mutex);
    if (!transcript_file.empty()) {
      std::ofstream(transcript_file, std::ios::app) << event.dump() << "\n";
    }
    events.push_back(std::move(event));
  }
};

namespace {

// Packet types, the first byte of a packet header. kPrelogin travels both ways, because the
// server's TLS handshake bytes are sent under it too.
enum : uint8_t { kBatch = 1, kRpc = 3, kReply = 4, kAttention = 6, kLogin7 = 16, kPrelogin = 18 };
// LoginOnly encrypts the Login7 message and nothing after it; Full keeps encrypting until the
// connection ends.
enum class Tls { None, LoginOnly, Full };

// The number is sent as the encryption byte of the pre-login answer and is also compared with the
// client's byte to choose the TLS mode.
int encryption_value(const std::string& name) {
  if (name == "off") return 0;
  if (name == "on") return 1;
  if (name == "not_supported") return 2;
  if (name == "required") return 3;
  throw std::runtime_error("peer: unknown encryption " + name);
}

// A client message with its packet headers removed and the packets' payloads joined.
struct Message {
  uint8_t type = 0;
  Bytes payload;
  // The first packet asked for the session to be reset.
  bool reset_connection = false;
};

class Session {
 public:
  Session(std::shared_ptr<TdsPeer::State> state, std::shared_ptr<tcp::socket> socket, json script)
      : state_(std::move(state)),
        socket_holder_(std::move(socket)),
        socket_(*socket_holder_),
        script_(std::move(script)) {
    packet_size_ = script_.value("packet_size", 4096);
    by_byte_ = script_.value("delivery", "packet") == "byte";
    // Without this, Nagle's algorithm could gather the single-byte writes of "byte" delivery into
    // larger segments.
    socket_.set_option(tcp::no_delay(true));
  }

  // A false from handshake() or login(), or a client that disconnects, ends the session quietly;
  // an exception from any stage ends it with a "failure" event in the transcript.
  awaitable<void> run() {
    try {
      if (!co_await handshake()) co_return;
      if (!co_await login()) co_return;
      for (int requests = 0; requests < 100000; ++requests) {
        auto m = co_await read_message();
        if (!m) co_return;
        co_await serve(*m);
      }
    } catch (const std::exception& e) {
      state_->record({{"event", "failure"}, {"text", e.what()}});
    }
  }

 private:
  // --- transport ---
  awaitable<void> write(Bytes bytes) {
    // wrap_ is still false during the TLS handshake, whose bytes travel inside clear pre-login
    // packets.
    if (tls_ && wrap_) bytes = tls_->encrypt(bytes);
    if (by_byte_) {
      for (uint8_t b : bytes) co_await asio::async_write(socket_, asio::buffer(&b, 1), use_awaitable);
    } else {
      co_await asio::async_write(socket_, asio::buffer(bytes), use_awaitable);
    }
  }

  // Reads until in_ holds at least n decrypted bytes, and returns false if the connection ends or
  // fails first. Surplus bytes stay in in_ for the next packet.
  awaitable<bool> fill(size_t n) {
    while (in_.size() < n) {
      uint8_t buf[16384];
      auto [ec, got] = co_await socket_.async_read_some(asio::buffer(buf), asio::as_tuple(use_awaitable));
      if (ec) co_return false;
      if (tls_ && wrap_) {
        tls_->feed(std::span(buf, got));
        // A read may bring only part of a TLS record; decrypt() then gives an empty vector and the
        // loop reads on.
        auto plain = tls_->decrypt();
        if (!plain) co_return false;
        in_.insert(in_.end(), plain->begin(), plain->end());
      } else {
        in_.insert(in_.end(), buf, buf + got);
      }
    }
    co_return true;
  }

  // Joins packets until one has the end-of-message bit (0x01 of the status byte). The big-endian
  // length counts the 8-byte header: 0x01 0x10 is 272, so 264 payload bytes follow. A connection
  // that ends partway through a message gives nullopt.
  awaitable<std::optional<Message>> read_message() {
    Message m;
    for (int packets = 0; packets < 100000; ++packets) {
      if (!co_await fill(8)) co_return std::nullopt;
      size_t len = (in_[2] << 8) | in_[3];
      // A smaller length would put the end of the payload range before its start.
      if (len < 8) throw std::runtime_error("client packet shorter than its header");
      if (!co_await fill(len)) co_return std::nullopt;
      m.type = in_[0];
      if (packets == 0) m.reset_connection = (in_[1] & 0x08) != 0;
      bool eom = in_[1] & 1;
      m.payload.insert(m.payload.end(), in_.begin() + 8, in_.begin() + static_cast<std::ptrdiff_t>(len));
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(len));
      if (eom) co_return m;
    }
    throw std::runtime_error("client message has too many packets");
  }

  awaitable<void> send(uint8_t type, const Bytes& payload) {
    co_await write(frame(type, payload, packet_size_));
  }

  // --- pre-login and TLS ---
  awaitable<bool> handshake() {
    auto m = co_await read_message();
    if (!m || m->type != kPrelogin) co_return false;
    In in{m->payload};
    // Stays -1 if the client sends no usable encryption option; the mode is then Full, unless the
    // server's value is 2.
    int client = -1;
    // Each option is a token byte, then a big-endian offset and length, with the offset counted
    // from the start of the payload; 0xFF ends the table.
    for (int i = 0; i < 32; ++i) {
      unsigned token = in.u8();
      if (token == 0xFF) break;
      unsigned off = in.be16(), len = in.be16();
      if (token == 1 && len == 1 && off < m->payload.size()) client = m->payload[off];
    }
    json pre = script_.value("prelogin", json::object());
    int server = encryption_value(pre.value("encryption", "not_supported"));
    if (pre.value("stall_ms", 0) > 0) {
      asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(pre.value("stall_ms", 0)));
      co_await timer.async_wait(use_awaitable);
    }
    state_->record({{"event", "prelogin"}, {"client_encryption", client}, {"server_encryption", server}});
    Out reply;
    const Bytes version = {0x10, 0x00, 0x07, 0xD0, 0x00, 0x00};
    // Three 5-byte entries and the terminator fill bytes 0 to 15, so the version starts at 16 and
    // takes 6 bytes, the encryption byte is at 22 and the last option's byte at 23. Changing the
    // table shifts all these offsets.
    reply.u8(0), reply.be16(16), reply.be16(6);
    reply.u8(1), reply.be16(22), reply.be16(1);
    reply.u8(2), reply.be16(23), reply.be16(1);
    reply.u8(0xFF);
    reply.raw(version);
    reply.u8(server);
    reply.u8(0);
    co_await send(kReply, reply.b);

    Tls mode = Tls::Full;
    // A 2 from either side means no TLS, or a refusal if the server requires encryption (3). Two
    // zeros encrypt the login only. Other pairs encrypt everything: client 0 with server 1 gives
    // Full.
    if (client == 2 || server == 2) {
      if (server == 3) {
        state_->record({{"event", "refused"}, {"reason", "client cannot encrypt"}});
        co_return false;
      }
      mode = Tls::None;
    } else if (client == 0 && server == 0) {
      mode = Tls::LoginOnly;
    }
    if (mode == Tls::None) co_return true;
    // Taken from the top level of the script, not from the connection's entry. If it is missing,
    // at() throws and the session ends with a "failure" event.
    const json& tls = state_->script.at("tls");
    tls_ = std::make_unique<ServerTls>(tls.at("cert").get<std::string>(), tls.at("key").get<std::string>());
    for (int round = 0; round < 16; ++round) {
      auto hs = co_await read_message();
      if (!hs) co_return false;
      if (hs->type != kPrelogin) throw std::runtime_error("expected a TLS handshake in pre-login packets");
      Bytes out;
      bool done = tls_->handshake(hs->payload, out);
      if (!out.empty()) co_await send(kPrelogin, out);
      if (done) {
        // Set only after the last handshake bytes have gone out, since those must still be sent
        // unencrypted by write().
        wrap_ = true;
        login_only_ = mode == Tls::LoginOnly;
        state_->record(
            {{"event", "tls"}, {"mode", login_only_ ? "login_only" : "full"}, {"sni", tls_->server_name()}});
        co_return true;
      }
    }
    co_return false;
  }

  // --- Login7 ---
  awaitable<bool> login() {
    auto m = co_await read_message();
    if (!m || m->type != kLogin7) co_return false;
    // The Login7 message has been decrypted by now; from here on both directions are in clear,
    // starting with the login answer.
    if (login_only_) wrap_ = false;
    const Bytes& p = m->payload;
    In fixed{p};
    fixed.need(4);
    uint32_t version = fixed.u32();
    uint32_t packet_size = fixed.u32();
    // Each slot in the fixed part holds a 16-bit offset from the start of the message and a 16-bit
    // count of UTF-16 units, so a count of 5 covers 10 bytes.
    auto field = [&](size_t at, bool password = false) {
      In f{p, at};
      unsigned off = f.u16(), chars = f.u16();
      if (off + size_t{chars} * 2 > p.size()) throw std::runtime_error("Login7 field outside the message");
      Bytes raw(p.begin() + off, p.begin() + off + chars * 2);
      if (password) {
        for (auto& b : raw) {
          // The client swaps the two halves of each byte and then XORs it with 0xA5, so this
          // undoes the XOR first: 0xB3 becomes 0x16, then 0x61, the letter 'a'.
          b ^= 0xA5;
          b = static_cast<uint8_t>((b << 4) | (b >> 4));
        }
      }
      return utf16_to_utf8(raw);
    };
    std::string user = field(40), password = field(44, true), database = field(68);
    json login = script_.value("login", json::object());
    bool password_ok = login.value("password", "") == password;
    bool user_ok = login.value("user", "") == user;
    // Recorded before the outcome is decided, so refused logins appear too; of the password, only
    // whether it matched is kept.
    state_->record({{"event", "login"},
                    {"tds_version", fmt::format("0x{:08X}", version)},
                    {"packet_size", packet_size},
                    {"host", field(36)},
                    {"user", user},
                    {"password_ok", password_ok},
                    {"app", field(48)},
                    {"server", field(52)},
                    {"library", field(60)},
                    {"database", database}});
    Out out;
    // A scripted "fail" applies even when the credentials match, and must then give number, class
    // and message, as at() throws on a missing one.
    if (login.contains("fail") || !password_ok || !user_ok) {
      json fail = login.value("fail", json{{"number", 18456},
                                           {"class", 14},
                                           {"message", fmt::format("Login failed for user '{}'.", user)}});
      write_error(out, true, fail.at("number"), fail.at("class"), fail.at("message").get<std::string>());
      write_done(out, 0xFD, 0x02, 0);
      co_await send(kReply, out.b);
      co_return false;
    }
    std::string db = database.empty() ? login.value("database", "master") : database;
    write_env_change_text(out, 1, db, "master");
    write_env_change_text(out, 4, std::to_string(packet_size_), std::to_string(packet_size));
    out.u8(0xAD);
    Out ack;
    ack.u8(1), ack.u8(0x74), ack.u8(0), ack.u8(0), ack.u8(4), ack.b_varchar("tdspeer"), ack.u32(0x10000000);
    out.u16(ack.b.size()), out.raw(ack.b);
    if (login.contains("route")) {
      Out body, route;
      route.u8(0), route.u16(login["route"].at("port").get<unsigned>()),
          route.us_varchar(login["route"].at("host").get<std::string>());
      // The new value is the route with its own length in front; the closing zero is the length of
      // an empty old value.
      body.u8(20), body.u16(route.b.size()), body.raw(route.b), body.u16(0);
      out.u8(0xE3), out.u16(body.b.size()), out.raw(body.b);
    }
    write_done(out, 0xFD, 0, 0);
    // The login answer goes out at the client's packet size; the new size holds from here on.
    size_t announced = packet_size_;
    packet_size_ = packet_size >= 512 && packet_size <= 32767 ? packet_size : 4096;
    co_await send(kReply, out.b);
    packet_size_ = announced;
    // A routed client is expected to connect to the other server, so the session ends once the
    // answer is sent.
    co_return !login.contains("route");
  }

  // --- requests ---
  awaitable<void> serve(const Message& m) {
    // An attention read here found no response in progress; it is still answered, with a DONE
    // whose status has the attention bit 0x20.
    if (m.type == kAttention) {
      state_->record({{"event", "attention"}});
      Out out;
      write_done(out, 0xFD, 0x20, 0);
      co_return co_await send(kReply, out.b);
    }
    In in{m.payload};
    uint32_t headers = in.u32();
    uint64_t descriptor = 0;
    {
      In h{m.payload, 4};
      // The total counts its own 4 bytes, and each header's length counts its 4 length and 2 type
      // bytes. With a total of 22 and one type 2 header of length 18, reading stops at 18 and the
      // last 4 bytes are skipped, which lands on 22.
      while (h.p < headers) {
        uint32_t len = h.u32();
        unsigned type = h.u16();
        if (type == 2) descriptor = h.u64();
        h.p += len - 6 - (type == 2 ? 8 : 0);
      }
    }
    in.p = headers;
    json event;
    std::string statement;
    bool rpc = m.type == kRpc;
    if (m.type == kBatch) {
      statement = utf16_to_utf8(std::span(m.payload).subspan(in.p));
      event = {{"event", "batch"}, {"text", statement}};
    } else if (rpc) {
      unsigned name_len = in.u16();
      // A name length of 0xFFFF means that a 16-bit procedure number follows in place of a name.
      json proc = name_len == 0xFFFF ? json(in.u16()) : json(in.ucs2(name_len));
      in.u16();  // option flags
      json params = json::array();
      while (in.p < m.payload.size()) params.push_back(read_rpc_param(in));
      // Rules match an RPC by its first parameter, which is where a call such as sp_executesql
      // carries its SQL.
      if (!params.empty()) statement = params[0].value("value", "");
      event = {{"event", "rpc"}, {"proc", proc}, {"params", params}};
    } else {
      throw std::runtime_error(fmt::format("unexpected client packet type {}", m.type));
    }
    event["descriptor"] = fmt::format("{:016x}", descriptor);
    if (m.reset_connection) {
      // As a server does for a pooled connection: the session's state is gone before the request.
      event["reset_connection"] = true;
      session_.clear();
    }
    // Recorded before the response, so a client that has its answer can rely on the event being in
    // the transcript.
    state_->record(event);
    co_await respond(find_rule(statement), rpc);
  }

  // The first matching rule wins, so a "*" rule, or one with neither "match" nor "prefix", hides
  // those after it. Only the statement is trimmed, not the rule's text. With no match, the client
  // gets an error that quotes the statement.
  json find_rule(const std::string& statement) {
    std::string s = statement;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.erase(s.begin());
    // By reference: value() would copy the whole rule list, row data included, per statement.
    static const json no_rules = json::array();
    const auto rules = script_.find("rules");
    for (const auto& r : rules == script_.end() ? no_rules : *rules) {
      if (r.contains("prefix")) {
        if (s.starts_with(r["prefix"].get<std::string>())) return r;
        continue;
      }
      std::string match = r.value("match", "*");
      if (match == "*" || match == s) return r;
    }
    return {{"error", {{"number", 2812}, {"class", 16}, {"message", "peer has no rule for: " + s}}}};
  }

  // Collects the whole answer in body before sending anything. The order of the parts is fixed by
  // the code below, whatever the order of the rule's keys.
  awaitable<void> respond(const json& rule, bool rpc) {
    const uint8_t done = rpc ? 0xFF : 0xFD;
    if (rule.value("delay_ms", 0) > 0) {
      asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(rule.value("delay_ms", 0)));
      co_await timer.async_wait(use_awaitable);
    }
    Out body;
    if (rule.contains("transaction")) {
      std::string what = rule["transaction"];
      Bytes d;
      std::string hexs = rule.value("descriptor", "0102030405060708");
      // Two hex digits make one byte, so the default gives the eight bytes 01 to 08.
      for (size_t i = 0; i + 1 < hexs.size(); i += 2)
        d.push_back(static_cast<uint8_t>(std::stoi(hexs.substr(i, 2), nullptr, 16)));
      // Begin passes the descriptor as the first of the two values, commit and rollback as the
      // second, since the transaction is then over.
      if (what == "begin") write_env_change_bytes(body, 8, d, {});
      if (what == "commit") write_env_change_bytes(body, 9, {}, d);
      if (what == "rollback") write_env_change_bytes(body, 10, {}, d);
    }
    // Done before "session_read", so a rule with both keys returns the value it has just set.
    if (rule.contains("session_set")) {
      for (const auto& [name, value] : rule["session_set"].items()) session_[name] = value;
    }
    if (rule.contains("session_read")) {
      const std::string name = rule["session_read"];
      const auto held = session_.find(name);
      const json value = held != session_.end() ? held->second : rule.value("default", json());
      const json result = {{"columns", {{{"name", "v"}, {"type", "nvarchar(100)"}}}}, {"rows", {{value}}}};
      write_result_set(body, result);
      // 0x11 joins the "more follows" bit 0x01 with the "count is valid" bit 0x10; the error below
      // uses 0x03, "more follows" with the error bit 0x02. The tail then ends the response without
      // the "more" bit.
      write_done(body, done, 0x11, 1);
    }
    for (const auto& result : rule.value("results", json::array())) {
      write_result_set(body, result);
      write_done(body, done, 0x11, result.value("rows", json::array()).size());
    }
    for (const auto& count : rule.value("done_counts", json::array()))
      write_done(body, done, 0x11, count.get<uint64_t>());
    if (rule.contains("error")) {
      const json& e = rule["error"];
      write_error(body, true, e.at("number"), e.at("class"), e.at("message").get<std::string>());
      write_done(body, done, 0x03, 0);
    }
    // Tokens as raw bytes, for replies the other keys cannot describe.
    if (rule.contains("tokens_hex")) body.raw(from_hex(rule["tokens_hex"].get<std::string>()));
    // stall() finishes this response, so neither the tail nor "close_mid_response" applies to a
    // stalled rule.
    if (rule.value("stall_ms", 0) > 0) {
      co_await write(frame(kReply, body.b, packet_size_, false));
      co_return co_await stall(rule);
    }
    Out tail;
    if (rpc) {
      // An RPC ends with a return status of 0 and a DONEPROC (0xFE), where a batch ends with a
      // plain DONE.
      tail.u8(0x79), tail.u32(0);
      write_done(tail, 0xFE, 0, 0);
    } else {
      write_done(tail, 0xFD, 0, 0);
    }
    body.raw(tail.b);
    Bytes framed = frame(kReply, body.b, packet_size_);
    if (rule.value("close_mid_response", false)) {
      // The client gets half of the framed bytes, 50 out of 100 for instance, and then a closed
      // connection. The next read fails, which ends run().
      framed.resize(framed.size() / 2);
      co_await write(framed);
      socket_.close();
      co_return;
    }
    co_await write(framed);
  }

  // The response is held back: an attention arriving meanwhile is acknowledged as scripted.
  awaitable<void> stall(const json& rule) {
    asio::steady_timer timer(socket_.get_executor(), std::chrono::milliseconds(rule.value("stall_ms", 0)));
    // Whichever finishes first cancels the other. A packet that has only partly arrived stays in
    // in_ for the next read.
    auto got = co_await (read_message() || timer.async_wait(use_awaitable));
    // The stall ran out with no attention, so the response ends normally with a final DONE.
    if (got.index() == 1) {
      Out end;
      write_done(end, 0xFD, 0, 0);
      co_return co_await send(kReply, end.b);
    }
    auto& m = std::get<0>(got);
    if (!m) co_return;
    if (m->type != kAttention) throw std::runtime_error("expected an attention during the stall");
    std::string how = rule.value("attention", "ack");
    state_->record({{"event", "attention"}, {"answer", how}});
    // Sends no acknowledgement, and returns after 30 seconds or as soon as the client sends a
    // message or disconnects; such a message is dropped.
    if (how == "never") {
      timer.expires_after(std::chrono::seconds(30));
      co_await (timer.async_wait(use_awaitable) || read_message());
      co_return;
    }
    if (how == "late") {
      timer.expires_after(std::chrono::milliseconds(rule.value("late_ms", 500)));
      co_await timer.async_wait(use_awaitable);
    }
    Out ack;
    write_done(ack, 0xFD, 0x20, 0);
    co_await send(kReply, ack.b);
  }

  std::shared_ptr<TdsPeer::State> state_;
  std::shared_ptr<tcp::socket> socket_holder_;
  // Refers into socket_holder_, which must stay declared before it because members are initialised
  // in declaration order.
  tcp::socket& socket_;
  json script_;
  size_t packet_size_ = 4096;
  bool by_byte_ = false;
  std::unique_ptr<ServerTls> tls_;
  bool wrap_ = false;
  bool login_only_ = false;
  // Received bytes not yet used by read_message(), already decrypted where wrap_ was set.
  Bytes in_;
  // Session values set by "session_set" rules, until the client asks for a reset.
  std::map<std::string, json> session_;
};

awaitable<void> accept_loop(std::shared_ptr<TdsPeer::State> state) {
  for (;;) {
    // Any accept error ends the loop, and no further connections are served.
    auto [ec, socket] = co_await state->acceptor.async_accept(asio::as_tuple(use_awaitable));
    if (ec) co_return;
    json script = state->script;
    if (script.contains("connections")) {
      const json& list = script["connections"];
      // With two entries, the third connection finds the count at 2 and takes index 1, the last.
      // The assignment takes its argument by value, so the entry is copied before the script that
      // holds it is replaced.
      script = list.at(std::min(state->connections, list.size() - 1));
    }
    ++state->connections;
    auto held = std::make_shared<tcp::socket>(std::move(socket));
    // Drops the sockets of finished sessions, so the list does not grow with every connection.
    std::erase_if(state->sockets, [](const std::weak_ptr<tcp::socket>& s) { return s.expired(); });
    state->sockets.push_back(held);
    auto session = std::make_shared<Session>(state, std::move(held), std::move(script));
    // The captured pointer keeps the Session alive for as long as run() is using it.
    asio::co_spawn(
        state->io, [session]() -> awaitable<void> { co_await session->run(); }, asio::detached);
  }
}

}  // namespace

// The socket is already listening when this returns, so port() is valid and clients can connect at
// once. A bind failure throws before the thread exists.
TdsPeer::TdsPeer(json script, uint16_t port, std::string transcript_file)
    : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
  state_->transcript_file = std::move(transcript_file);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  state_->acceptor.open(endpoint.protocol());
  state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  state_->acceptor.bind(endpoint);
  state_->acceptor.listen();
  asio::co_spawn(state_->io, accept_loop(state_), asio::detached);
  state_->thread = std::thread([s = state_] { s->io.run(); });
}

TdsPeer::~TdsPeer() {
  state_->io.stop();
  // After the join no other thread touches the sockets or the acceptor, so they can be closed from
  // here.
  state_->thread.join();
  // Sessions keep the state alive; their connections end here, as with a stopped server.
  for (auto& weak : state_->sockets) {
    if (auto socket = weak.lock()) socket->close();
  }
  state_->acceptor.close();
}

// The closing is posted to the peer's thread, the only one that may touch the socket list, and the
// wait means the sockets are closed on return. It also keeps done alive for the lambda. A call
// from the peer's own thread would wait forever.
void TdsPeer::drop_connections() {
  std::promise<void> done;
  asio::post(state_->io, [s = state_, &done] {
    for (auto& weak : s->sockets) {
      if (auto socket = weak.lock()) socket->close();
    }
    done.set_value();
  });
  done.get_future().wait();
}

// Asks the socket itself, so a peer made with port 0 reports the port the system chose.
uint16_t TdsPeer::port() const { return state_->acceptor.local_endpoint().port(); }

json TdsPeer::transcript() const {
  std::lock_guard lock(state_->mutex);
  return state_->events;
}

}  // namespace tdspeer
