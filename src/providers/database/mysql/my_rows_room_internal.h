#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "domain/database/result_rows.h"

namespace quillmere {

// Reserves room for a long result's rows ahead, in steps of eight times the rows held. Grown by
// doubling, the rows' cells and text are copied (and their new pages first touched) again at
// every step, about a sixth of a large read's time. Room reserved and never filled is address
// space only: its pages are touched as rows arrive. The room never passes what the result cap
// lets the rows hold. For rows read whole: rows a consumer moves out as they come are never
// many enough for a step.
class MyRowsRoom {
 public:
  MyRowsRoom(unsigned columns, std::uint64_t cap) : columns_(columns), cap_(cap) {}

  // After each row, with the bytes of the row's cells as the server sent them.
  void row_added(ResultRows& rows, std::uint64_t cell_bytes) {
    bytes_ += cell_bytes;
    if (rows.size() < next_) return;
    const std::size_t held = rows.size();
    const std::uint64_t per_row = std::max<std::uint64_t>(1, rows.held_bytes() / held);
    const std::size_t planned = static_cast<std::size_t>(
        std::max<std::uint64_t>(held + 1, std::min<std::uint64_t>(held * kStep, cap_ / per_row)));
    rows.reserve(planned, columns_, static_cast<std::size_t>(bytes_ / held * planned));
    next_ = planned;
  }

 private:
  static constexpr std::size_t kFirstStep = 1024;
  static constexpr std::size_t kStep = 16;

  unsigned columns_;
  std::uint64_t cap_;
  std::uint64_t bytes_ = 0;
  std::size_t next_ = kFirstStep;
};

}  // namespace quillmere
