#include "host/transports.h"

#include <stdio.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <variant>

#include "host/line_reader.h"
#include "host/line_writer.h"
#include "host/request_line.h"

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

}  // namespace

std::chrono::steady_clock::time_point run_json_lines(App& app, std::FILE* in, std::FILE* out,
                                                     std::chrono::milliseconds answer_wait,
                                                     std::size_t max_line_bytes) {
  auto writer = std::make_shared<LineWriter>(out);
  attach_stream(app, writer);
  auto outstanding = std::make_shared<Outstanding>();
  LineReader reader(in, max_line_bytes);
  LineReader::Line line;
  while (reader.next(line)) {
    if (without_byte_order_mark(line.text).find_first_not_of(" \t\r") == std::string_view::npos) continue;
    auto parsed = line.oversized ? oversized_request_line(line.text, line.size, max_line_bytes)
                                 : parse_request_line(line.text);
    // The request now lives in `parsed`; the line's bytes may have carried secrets.
    reader.wipe_line();
    if (auto* error = std::get_if<RequestLineError>(&parsed)) {
      Json reply = Json::object();
      reply["id"] = error->id;
      reply["err"] = error->message;
      writer->write(reply);
      continue;
    }
    auto& request = std::get<RequestLine>(parsed);
    outstanding->add();
    app.invoke(std::move(request.command), std::move(request.args), kMainWindow,
               [writer, outstanding, id = request.id](bool ok, const Message& value) {
                 writer->write_pair("id", id, ok ? "ok" : "err", value);
                 outstanding->done();
               });
  }
  const auto end_of_input = std::chrono::steady_clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::time_point::max() - end_of_input);
  const auto deadline =
      answer_wait >= room ? std::chrono::steady_clock::time_point::max() : end_of_input + answer_wait;
  if (!outstanding->wait_idle_until(deadline)) {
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
