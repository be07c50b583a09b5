#include "providers/database/clickhouse/provider/stream_reader.h"

#include <nlohmann/json.hpp>

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// Bounds the server's error text kept from a broken stream.
constexpr std::size_t kMaxExceptionBytes = 2048;

constexpr std::string_view kSpace = " \t\n\f\r";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view drop_cr(std::string_view line) {
  return !line.empty() && line.back() == '\r' ? line.substr(0, line.size() - 1) : line;
}

std::optional<std::vector<std::string>> string_array(std::string_view line) {
  const auto value = nlohmann::json::parse(line, nullptr, false);
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

}  // namespace

ClickHouseStreamReader::ClickHouseStreamReader(std::size_t chunk_size, const ChunkCallback& on_chunk)
    : on_chunk_(on_chunk), batcher_(row_batcher_new(chunk_size)) {}

void ClickHouseStreamReader::feed(std::string_view chunk) {
  if (exception_mode_) {
    collect_exception_bytes(chunk, false);
    return;
  }
  std::size_t start = 0;
  while (true) {
    const auto newline = chunk.find('\n', start);
    if (newline == std::string_view::npos) break;
    const std::string_view piece = chunk.substr(start, newline - start);
    start = newline + 1;
    if (pending_.empty()) {
      handle_line(drop_cr(piece));
    } else {
      pending_.append(piece);
      const std::string line = std::move(pending_);
      pending_.clear();
      handle_line(drop_cr(line));
    }
    if (exception_mode_) {
      collect_exception_bytes(chunk.substr(start), false);
      return;
    }
  }
  pending_.append(chunk.substr(start));
  const auto first = pending_.find_first_not_of(kSpace);
  if (first != std::string::npos && pending_[first] != '[') {
    exception_mode_ = true;
    collect_exception_bytes({}, false);
  }
}

void ClickHouseStreamReader::finish() {
  if (!exception_mode_ && !pending_.empty()) {
    const std::string line = std::move(pending_);
    pending_.clear();
    handle_line(drop_cr(line));
  }
  if (exception_mode_) {
    collect_exception_bytes({}, true);
    throw clickhouse_stream_exception_error(trim(exception_text_));
  }
  if (columns_) {
    hand_over(std::move(batcher_.rows));
    return;
  }
  if (!names_) {
    on_chunk_(QueryResult{});
    return;
  }
  throw AppError(AppErrorKind::QUERY_001, "ClickHouse stream ended inside its header (column types missing)");
}

void ClickHouseStreamReader::handle_line(std::string_view line) {
  if (trim(line).empty()) return;
  if (!names_) {
    names_ = string_array(line);
    if (!names_) enter_exception_mode(line);
    return;
  }
  if (!columns_) {
    const auto types = string_array(line);
    if (!types) {
      enter_exception_mode(line);
      return;
    }
    std::vector<std::pair<std::string, std::string>> meta;
    for (std::size_t i = 0; i < std::min(names_->size(), types->size()); ++i) {
      meta.emplace_back((*names_)[i], (*types)[i]);
    }
    columns_ = build_result_columns(meta);
    return;
  }
  const auto row = parse_json_cell_row(line);
  if (!row) {
    enter_exception_mode(line);
    return;
  }
  add_converted_row(batcher_.rows, *row, columns_->infos);
  if (auto full = row_batcher_push(batcher_)) hand_over(std::move(*full));
}

void ClickHouseStreamReader::hand_over(ResultRows rows) {
  QueryResult result = assemble_query_result(columns_->columns, std::move(rows), rows_sent_);
  rows_sent_ += result.total_rows;
  on_chunk_(std::move(result));
}

void ClickHouseStreamReader::enter_exception_mode(std::string_view line) {
  exception_mode_ = true;
  collect_exception_line(line);
}

// `pending_` holds the unfinished line in exception mode as well.
void ClickHouseStreamReader::collect_exception_bytes(std::string_view bytes, bool at_end) {
  pending_.append(bytes);
  std::size_t start = 0;
  while (true) {
    const auto newline = pending_.find('\n', start);
    if (newline == std::string::npos) break;
    collect_exception_line(std::string_view(pending_).substr(start, newline - start));
    start = newline + 1;
  }
  pending_.erase(0, start);
  if (at_end) {
    const std::string last = std::move(pending_);
    pending_.clear();
    collect_exception_line(last);
    return;
  }
  // A line without its end that already fills the text ends the stream as well.
  const std::size_t separator = exception_text_.empty() ? 0 : 1;
  if (exception_text_.size() + separator + trim(pending_).size() >= kMaxExceptionBytes) {
    const std::string last = std::move(pending_);
    pending_.clear();
    collect_exception_line(last);
  }
}

void ClickHouseStreamReader::collect_exception_line(std::string_view line) {
  const std::string_view text = trim(line);
  if (text.empty() || text.rfind("__exception__", 0) == 0) return;
  if (!exception_text_.empty()) exception_text_.push_back(' ');
  const std::size_t room = kMaxExceptionBytes - std::min(kMaxExceptionBytes, exception_text_.size());
  exception_text_.append(utf8_byte_prefix(text, room));
  if (exception_text_.size() >= kMaxExceptionBytes || text.size() > room) {
    throw clickhouse_stream_exception_error(trim(exception_text_));
  }
}

}  // namespace quillmere
