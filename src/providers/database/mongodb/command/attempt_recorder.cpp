/*
 * Keeps the rule names for a parse error at the furthest position tried. The parser takes a
 * snapshot with begin, runs the rule, then hands the snapshot to end, which compares it with the
 * lists as nested attempts left them.
 */
#include "providers/database/mongodb/command/attempt_recorder.h"

namespace quillmere {

std::size_t AttemptRecorder::count_at(std::size_t position) const {
  return position == furthest_ ? expected_.size() + unexpected_.size() : 0;
}

AttemptRecorder::Attempt AttemptRecorder::begin(std::size_t position) const {
  const bool at_furthest = position == furthest_;
  return {position, at_furthest ? expected_.size() : 0, at_furthest ? unexpected_.size() : 0,
          count_at(position)};
}

void AttemptRecorder::end(ShellRule rule, const Attempt& attempt, bool matched, bool in_negative_lookahead) {
  // Inside a negative lookahead the meaning flips: a match is what makes the parse fail there.
  if (!matched && !in_negative_lookahead) record(rule, attempt, expected_);
  if (matched && in_negative_lookahead) record(rule, attempt, unexpected_);
}

void AttemptRecorder::record(ShellRule rule, const Attempt& attempt, std::vector<ShellRule>& list) {
  const std::size_t position = attempt.position;
  // A single rule recorded while this one was tried names the failure more precisely: keep it.
  if (count_at(position) == attempt.count + 1) return;
  if (position == furthest_) {
    // Two or more nested records are replaced by this enclosing rule: begun at count 2 and now at
    // 5, the lists shrink back to 2 before it is added.
    expected_.resize(attempt.expected_length);
    unexpected_.resize(attempt.unexpected_length);
  }
  if (position > furthest_) {
    expected_.clear();
    unexpected_.clear();
    furthest_ = position;
  }
  if (position == furthest_) list.push_back(rule);
}

}  // namespace quillmere
