/*
 * Runs timers on a few Asio threads and hands their bodies to the task pool, so the I/O threads
 * only keep time. A timer is started by a post to the io_context, and each expiry spawns its body
 * and, if repeating, arms the next wait.
 */
#include "support/runtime/runtime.h"

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>
#include <vector>

#include "support/runtime/signal_stack.h"

namespace quillmere {

namespace asio = boost::asio;

struct Runtime::Io {
  asio::io_context context;
  // Keeps run() from returning while no timer is pending, which would end the I/O threads early.
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
  std::vector<std::thread> threads;
};

namespace {

class AsioTimer : public Timer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& context, TaskPool& pool, std::chrono::milliseconds interval,
            std::function<void()> body, bool repeat)
      : timer_(context), pool_(pool), interval_(interval), body_(std::move(body)), repeat_(repeat) {}

  void start(bool run_now) {
    if (run_now) {
      fire();
    } else {
      arm();
    }
  }

  void cancel() override {
    // The flag takes effect at once, even for a body already queued in the pool; the posted cancel
    // ends the pending wait.
    cancelled_ = true;
    asio::post(timer_.get_executor(), [self = shared_from_this()] { self->timer_.cancel(); });
  }

 private:
  void arm() {
    timer_.expires_after(interval_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      // An expiry already queued when the timer is cancelled arrives without an error, so the flag
      // is checked too.
      if (ec || self->cancelled_) return;
      self->fire();
    });
  }

  void fire() {
    if (cancelled_) return;
    // A due tick is dropped while the last body runs: with a 100 ms interval and a 250 ms body,
    // the ticks at 100 and 200 are skipped and the next run starts at about 300.
    if (!running_.exchange(true)) {
      pool_.spawn([self = shared_from_this()] {
        struct Done {
          // Cleared by a destructor, so a body that throws does not block later ticks.
          std::atomic<bool>& flag;
          ~Done() { flag = false; }
        } done{self->running_};
        if (!self->cancelled_) self->body_();
      });
    }
    if (repeat_) arm();
  }

  asio::steady_timer timer_;
  TaskPool& pool_;
  const std::chrono::milliseconds interval_;
  const std::function<void()> body_;
  const bool repeat_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> running_{false};
};

}  // namespace

Runtime::Runtime(unsigned io_threads) : io_(std::make_unique<Io>()) {
  for (unsigned i = 0; i < io_threads; ++i)
    io_->threads.emplace_back([this] {
      use_alternate_signal_stack();
      io_->context.run();
    });
}

Runtime::~Runtime() {
  io_->guard.reset();
  // Pending handlers are abandoned, not run. Once the threads are joined, pool_ is destroyed
  // before io_, so tasks finishing in the pool can still post to the context.
  io_->context.stop();
  for (auto& thread : io_->threads) thread.join();
}

void Runtime::spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

bool Runtime::spawn_at_once(std::function<void()> task) { return pool_.spawn_at_once(std::move(task)); }

std::shared_ptr<Timer> Runtime::every(std::chrono::milliseconds interval, std::function<void()> tick) {
  // The pending wait holds the timer too, so dropping the returned pointer does not stop it;
  // cancel() does.
  auto timer = std::make_shared<AsioTimer>(io_->context, pool_, interval, std::move(tick), true);
  asio::post(io_->context, [timer] { timer->start(true); });
  return timer;
}

std::shared_ptr<Timer> Runtime::after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<AsioTimer>(io_->context, pool_, delay, std::move(task), false);
  asio::post(io_->context, [timer] { timer->start(false); });
  return timer;
}

}  // namespace quillmere
