/*
 * Turns a row-per-line JSON body, fed in chunks, into batches of converted rows, and switches to
 * gathering plain error text once the bytes stop fitting that shape. Each chunk goes through the
 * push lexer, whose events reach Lines; Lines sorts them into names, types and cells by nesting
 * depth and by how many documents have ended. A finished row passes through target_ into
 * batcher_.rows, and a full batch goes to the callback. The first misfit sets exception_mode_,
 * after which later bytes bypass Lines. finish() must follow the last feed(), since it hands over
 * the remaining rows or throws the gathered text.
 */
#include "providers/database/clickhouse/provider/stream_reader.h"

#include "domain/database/query_result.h"
#include "providers/database/clickhouse/provider/clickhouse_errors.h"
#include "providers/database/clickhouse/provider/container_text.h"
#include "providers/database/clickhouse/provider/json_push_lexer.h"
#include "support/text/utf8_lossy.h"

namespace quillmere {
namespace {

// Bounds the server's error text kept from a broken stream.
constexpr std::size_t kMaxExceptionBytes = 2048;

constexpr std::string_view kSpace = " \t\n\f\r";

// Text of spaces alone gives an empty view. Otherwise the result points into `text` and must not
// outlive it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Thrown by the line walker for a document that is not what the stream expects there.
struct NotTheStream {};

// Owns a copy of the cell's text, because a row is converted only when its line ends, long after
// the lexer event that carried the view.
struct KeptCell {
  JsonCellToken::Kind kind;
  bool boolean;
  std::string text;
};

}  // namespace

// The documents of the body in order: the names, the types, then one row each. `depth_` counts
// the containers open before an event: a document's array is depth 0, its cells 1.
class ClickHouseStreamReader::Lines : public JsonTokenSink {
 public:
  // `on_chunk` is held by reference, so the callback must outlive the reader. target_ writes into
  // batcher_.rows and its row callback captures `this`, so batcher_ has to be declared before
  // target_ and the object must stay where it was built.
  Lines(std::size_t chunk_size, const ChunkCallback& on_chunk, std::uint64_t max_value_bytes, bool row_keys)
      : on_chunk_(on_chunk),
        batcher_(row_batcher_new(chunk_size)),
        target_(
            batcher_.rows,
            [this] {
              if (auto full = row_batcher_push(batcher_)) hand_over(std::move(*full));
            },
            nullptr, row_keys),
        container_(max_value_bytes),
        lexer_(*this, max_value_bytes, true) {}

  JsonPushLexer& lexer() { return lexer_; }

  // Once the types line has set the columns, the remaining rows go out even when there are none,
  // so the caller still learns the columns. A body without a single document gives an empty
  // result, and one that stops after the names line is an error.
  void finish() {
    lexer_.finish();
    if (target_.has_columns()) return hand_over(std::move(batcher_.rows));
    if (names_.empty() && documents_ == 0) return on_chunk_(QueryResult{});
    throw AppError(AppErrorKind::QUERY_001,
                   "ClickHouse stream ended inside its header (column types missing)");
  }

  void start_object() override { open('{'); }
  void end_object() override { close('}'); }
  void start_array() override { open('['); }
  void end_array() override { close(']'); }
  void key(std::string_view name) override {
    // An object can open only inside a cell, so a key belongs at depth 2 or deeper.
    if (depth_ < 2) throw NotTheStream{};
    container_.key(name);
  }
  void string(std::string_view value) override {
    // In the first two documents a string directly inside the array is a column name or a type,
    // not a cell.
    if (depth_ == 1 && documents_ < 2) {
      header_.emplace_back(value);
      return;
    }
    scalar(JsonCellToken{JsonCellToken::Kind::String, false, value});
  }
  void number(std::string_view text) override {
    scalar(JsonCellToken{JsonCellToken::Kind::Number, false, text});
  }
  void literal(Literal value) override {
    if (value == Literal::Null) return scalar(JsonCellToken{});
    scalar(JsonCellToken{JsonCellToken::Kind::Bool, value == Literal::True, {}});
  }

 private:
  void scalar(const JsonCellToken& cell) {
    if (depth_ == 0 || documents_ < 2) throw NotTheStream{};
    if (depth_ == 1) return keep(cell);
    container_.scalar(cell);
  }
  void keep(const JsonCellToken& cell) {
    // row_ never shrinks: end_row() only sets cells_ back to 0, so later rows reuse the slots and
    // their string buffers.
    if (cells_ == row_.size()) row_.emplace_back();
    KeptCell& kept = row_[cells_++];
    kept.kind = cell.kind;
    kept.boolean = cell.boolean;
    kept.text.assign(cell.text);
  }
  // The bracket is judged by the depth before it opens. In the row [1,[2,3]] the first bracket
  // takes depth_ from 0 to 1 and 1 is kept as a cell; the second clears container_ and takes
  // depth_ to 2, so 2 and 3 go to container_. Its closing bracket keeps the container's text as
  // one cell, and the last one ends the document.
  void open(char bracket) {
    if (depth_ == 0 && bracket != '[') throw NotTheStream{};
    if (depth_ >= 1) {
      if (documents_ < 2) throw NotTheStream{};
      if (depth_ == 1) container_.clear();
      container_.start(bracket);
    }
    ++depth_;
  }
  void close(char bracket) {
    --depth_;
    if (depth_ >= 1) {
      if (container_.end(bracket))
        keep(JsonCellToken{JsonCellToken::Kind::Container, false, container_.text()});
      return;
    }
    end_document();
  }
  void end_document() {
    if (documents_ == 0) {
      names_ = std::move(header_);
    } else if (documents_ == 1) {
      std::vector<std::pair<std::string, std::string>> meta;
      // Pairs names with types up to the shorter of the two lines, so unequal lengths cannot read
      // past either.
      for (std::size_t i = 0; i < std::min(names_.size(), header_.size()); ++i)
        meta.emplace_back(names_[i], header_[i]);
      target_.columns(meta);
    } else {
      end_row();
    }
    // Needed after the names line too: a moved-from vector has no specified content, and the types
    // line is collected into the same one.
    header_.clear();
    ++documents_;
  }
  // The row goes in whole once its line has ended, so a row the error cut leaves nothing behind.
  void end_row() {
    for (std::size_t i = 0; i < cells_; ++i) {
      const KeptCell& kept = row_[i];
      target_.cell(JsonCellToken{kept.kind, kept.boolean, kept.text});
    }
    cells_ = 0;
    target_.end_row();
  }
  void hand_over(ResultRows rows) {
    // The batch is given the count of rows sent before it: after results of 100 and 200 rows the
    // next one gets 300.
    QueryResult result = target_.batch(std::move(rows), rows_sent_);
    rows_sent_ += result.total_rows;
    on_chunk_(std::move(result));
  }

  const ChunkCallback& on_chunk_;
  RowBatcher batcher_;
  ClickHouseResultTarget target_;  // converts each row into batcher_.rows
  ContainerText container_;
  JsonPushLexer lexer_;
  std::size_t depth_ = 0;
  std::size_t documents_ = 0;        // whole documents read
  std::vector<std::string> header_;  // the strings of the names or types line being read
  std::vector<std::string> names_;
  std::vector<KeptCell> row_;  // the cells of the row being read, `cells_` of them in use
  std::size_t cells_ = 0;
  std::uint64_t rows_sent_ = 0;
};

ClickHouseStreamReader::ClickHouseStreamReader(std::size_t chunk_size, const ChunkCallback& on_chunk,
                                               std::uint64_t max_value_bytes, bool row_keys)
    : lines_(std::make_unique<Lines>(chunk_size, on_chunk, max_value_bytes, row_keys)) {}

// Defined here because the header only declares Lines, and unique_ptr needs the complete type to
// delete it.
ClickHouseStreamReader::~ClickHouseStreamReader() = default;

void ClickHouseStreamReader::feed(std::string_view chunk) {
  if (exception_mode_) return collect_exception_bytes(chunk, false);
  JsonPushLexer& lexer = lines_->lexer();
  const std::uint64_t fed = lexer.event_offset();
  std::uint64_t broke_at = 0;
  try {
    lexer.feed(chunk);
    return;
  } catch (const NotTheStream&) {
    broke_at = lexer.event_offset();
  } catch (const AppError&) {
    if (!lexer.failed_at()) throw;  // the value cap, or the callback's error
    broke_at = *lexer.failed_at();
  }
  exception_mode_ = true;
  // Offsets count from the start of the body, so the bytes fed earlier are taken off: with 1000
  // fed and a break at 1040, collecting starts at byte 40 of this chunk. A break placed before
  // this chunk gives 0, and the whole chunk is collected.
  collect_exception_bytes(
      chunk.substr(std::min<std::uint64_t>(chunk.size(), broke_at - std::min(broke_at, fed))), false);
}

void ClickHouseStreamReader::finish() {
  if (!exception_mode_) {
    const AppError cut(AppErrorKind::QUERY_001, "ClickHouse stream ended inside a row");
    try {
      return lines_->finish();
    } catch (const NotTheStream&) {
      throw cut;
    } catch (const AppError&) {
      // A lexer failure at the end of the body means an unfinished row. Other errors, such as the
      // missing types line or one thrown by the callback, pass through unchanged.
      if (lines_->lexer().failed_at()) throw cut;
      throw;
    }
  }
  // Flushes the last line, which may have no newline. This can already throw when the text becomes
  // full; otherwise the next line throws, so finish() never returns normally in this mode.
  collect_exception_bytes({}, true);
  throw clickhouse_stream_exception_error(trim(exception_text_));
}

void ClickHouseStreamReader::collect_exception_bytes(std::string_view bytes, bool at_end) {
  pending_.append(bytes);
  std::size_t start = 0;
  while (true) {
    const auto newline = pending_.find('\n', start);
    if (newline == std::string::npos) break;
    // The line is a view into pending_, so the erase has to wait until the loop is done with it.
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
  // The separator is the space the next line would be joined with: 2000 bytes kept, 1 for the
  // space and 47 pending make 2048, which is full.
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
  // A cut at a character boundary can leave the text a few bytes under the limit, so a line longer
  // than the room left also counts as full.
  if (exception_text_.size() >= kMaxExceptionBytes || text.size() > room) {
    throw clickhouse_stream_exception_error(trim(exception_text_));
  }
}

}  // namespace quillmere
