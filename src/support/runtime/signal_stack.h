#pragma once

namespace quillmere {

// Gives the calling thread an alternate signal stack for the rest of its life, so that the fatal
// signal report can still run when this thread has overflowed its own stack (signal stacks are per
// thread: the main thread's serves no other). Every thread the core starts calls it first; a
// second call on one thread does nothing. Failure leaves the thread without one, reported by the
// kernel's default action as before.
void use_alternate_signal_stack();

}  // namespace quillmere
