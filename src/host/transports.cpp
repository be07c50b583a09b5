#include "host/transports.h"

#include <stdio.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "host/line_reader.h"
#include "host/line_writer.h"
#include "host/request_line.h"
#include "support/runtime/after_reply.h"

namespace quillmere::host {
namespace {

constexpr const char* kMainWindow = "main";

class StreamWindow : public Window {
 public:
  explicit StreamWindow(std::shared_ptr<LineWriter> writer) : writer_(std::move(writer)) {}
  const std::string& label() const override { return label_; }
  bool deliver_event(std::string_view name, const Json& payload) override {
    return writer_->write_pair("event", Json(name), "payload", payload);
  }

 private:
  std::string label_ = kMainWindow;
  std::shared_ptr<LineWriter> writer_;
};

// Counts invocations still waiting for an answer.
class Outstanding {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++count_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    if (--count_ == 0) idle_.notify_all();
  }
  // False when some are still waiting at `deadline`.
  bool wait_idle_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return idle_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
};

void attach_stream(App& app, const std::shared_ptr<LineWriter>& writer) {
  app.attach_window(std::make_shared<StreamWindow>(writer));
  app.set_channel_sink([writer](std::string_view reference, const Message& message) {
    return writer->write_pair("channel", Json(reference), "message", message);
  });
}

// The reading of the input, which moves from thread to thread; one thread reads at a time.
struct Reading {
  Reading(App& app, std::FILE* in, std::size_t max_line_bytes, std::shared_ptr<LineWriter> writer,
          ThreadStarter start_reader)
      : app(app),
        reader(in, max_line_bytes),
        max_line_bytes(max_line_bytes),
        writer(std::move(writer)),
        start_reader(std::move(start_reader)) {}

  App& app;
  LineReader reader;  // used by the reading thread only
  const std::size_t max_line_bytes;
  const std::shared_ptr<LineWriter> writer;
  const std::shared_ptr<Outstanding> outstanding = std::make_shared<Outstanding>();
  const ThreadStarter start_reader;

  std::mutex mutex;  // guards ended
  std::condition_variable ended_changed;
  std::optional<std::chrono::steady_clock::time_point> ended;  // when the input ended
};

// Reads and delivers requests until the input ends, or until a delivery has taken the reading to
// another thread (only when `may_hand_off`: the caller's thread must then be free to run commands).
void read_requests(const std::shared_ptr<Reading>& reading, bool may_hand_off) {
  LineReader::Line line;
  while (reading->reader.next(line)) {
    if (without_byte_order_mark(line.text).find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = line.oversized ? oversized_request_line(line.text, line.size, reading->max_line_bytes)
                                 : parse_request_line(line.text);
    // The request now lives in `parsed`; the line's bytes may have carried secrets.
    reading->reader.wipe_line();
    if (auto* error = std::get_if<RequestLineError>(&parsed)) {
      Json reply = Json::object();
      reply["id"] = error->id;
      reply["err"] = error->message;
      reading->writer->write(reply);
      continue;
    }
    auto& request = std::get<RequestLine>(parsed);
    reading->outstanding->add();
    bool handed_off = false;
    HandOff hand_off;
    if (may_hand_off) {
      hand_off = [&reading, &handed_off] {
        handed_off = reading->start_reader([reading] { read_requests(reading, true); });
        return handed_off;
      };
    }
    reading->app.invoke(
        std::move(request.command), std::move(request.args), kMainWindow,
        [writer = reading->writer, outstanding = reading->outstanding, id = request.id](
            bool ok, const Message& value) {
          writer->write_pair("id", id, ok ? "ok" : "err", value);
          // The command's reports still to come (after_reply) are written before the end of
          // input may close the output.
          after_reply([outstanding] { outstanding->done(); });
        },
        std::move(hand_off), /*reports_after_answer=*/true);
    if (handed_off) return;
  }
  std::lock_guard lock(reading->mutex);
  reading->ended = std::chrono::steady_clock::now();
  reading->ended_changed.notify_all();
}

}  // namespace

std::chrono::steady_clock::time_point run_json_lines(App& app, std::FILE* in, std::FILE* out,
                                                     std::chrono::milliseconds answer_wait,
                                                     std::size_t max_line_bytes, ThreadStarter start_reader) {
  auto writer = std::make_shared<LineWriter>(out);
  attach_stream(app, writer);
  auto reading = std::make_shared<Reading>(app, in, max_line_bytes, writer, std::move(start_reader));
  // This thread only waits for the end of input: it never runs a command, which could keep it
  // past the end of input.
  if (!reading->start_reader || !reading->start_reader([reading] { read_requests(reading, true); })) {
    read_requests(reading, false);
  }
  std::chrono::steady_clock::time_point end_of_input;
  {
    std::unique_lock lock(reading->mutex);
    reading->ended_changed.wait(lock, [&] { return reading->ended.has_value(); });
    end_of_input = *reading->ended;
  }
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - end_of_input);
  const auto deadline =
      answer_wait >= room ? std::chrono::steady_clock::time_point::max() : end_of_input + answer_wait;
  if (!reading->outstanding->wait_idle_until(deadline)) {
    std::fputs("quillmere: end of input; not waiting longer for the answers still running\n", stderr);
  }
  app.detach_window(kMainWindow);
  app.set_channel_sink(nullptr);
  writer->close();
  return end_of_input;
}

int run_invoke_once(App& app, const std::string& command, const std::string& args_text, std::FILE* out) {
  auto writer = std::make_shared<LineWriter>(out);
  Json args = Json::parse(args_text, nullptr, false);
  if (args.is_discarded() || !args.is_object()) {
    writer->write(Json("arguments must be a JSON object"));
    return 1;
  }
  attach_stream(app, writer);
  std::mutex mutex;
  std::condition_variable answered;
  std::optional<bool> result;
  app.invoke(command, std::move(args), kMainWindow, [&](bool ok, const Message& value) {
    writer->write(value);
    std::lock_guard lock(mutex);
    result = ok;
    answered.notify_all();
  });
  std::unique_lock lock(mutex);
  answered.wait(lock, [&] { return result.has_value(); });
  app.detach_window(kMainWindow);
  app.set_channel_sink(nullptr);
  return *result ? 0 : 1;
}

}  // namespace quillmere::host
