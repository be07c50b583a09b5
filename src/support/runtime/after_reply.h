#pragma once

#include <functional>

namespace quillmere {

// Defers `work` to this thread's open scope (AfterReply), or runs it now when none is open.
void after_reply(std::function<void()> work);

// Work a command's thread does once the command's answer is written: what the one who asked does
// not wait for (the events that report the command). A scope is open on a thread while it runs a
// command whose answer goes out before its thread is done; elsewhere such work runs at once.
//
// A scope holds one piece of work at a time: deferring another runs the one held first, so a
// command that reports many times (a script of statements) sends each report, in order, at most
// one behind.
class AfterReply {
 public:
  // Opens the scope on this thread; scopes nest, the innermost one takes the work.
  AfterReply();
  // Runs what run() has not.
  ~AfterReply();
  AfterReply(const AfterReply&) = delete;
  AfterReply& operator=(const AfterReply&) = delete;

  // Runs the work held, and closes the scope: work deferred from it or later runs at once. A
  // failure is logged, never thrown.
  void run() noexcept;

 private:
  friend void after_reply(std::function<void()> work);
  void run_held() noexcept;

  std::function<void()> held_;
  AfterReply* outer_;
  bool open_ = true;
};

}  // namespace quillmere
