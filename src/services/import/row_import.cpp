#include "services/import/row_import.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>

#include "services/import/csv_reader.h"
#include "services/import/import_batch_writer.h"
#include "services/import/import_json.h"
#include "services/import/import_service.h"
#include "services/import/import_text.h"
#include "services/import/import_transaction.h"
#include "services/import/import_value_forms.h"
#include "services/import/json_member_texts.h"
#include "support/error/app_error_format.h"
#include "support/error/import_export_errors.h"
#include "support/sql/sql_type_names.h"
#include "support/text/decimal_integer.h"

namespace quillmere {
namespace {

constexpr std::size_t kDefaultBatchSize = 1000;
constexpr std::int64_t kProgressEvery = 100;
constexpr std::string_view kSkipTarget = "__skip__";

// The target column a source name goes to; none drops the value.
std::optional<std::string> target_name(const ImportConfig& config, const std::string& source) {
  if (!config.column_mapping) return source;
  const auto it = config.column_mapping->find(source);
  if (it == config.column_mapping->end() || it->second == kSkipTarget) return std::nullopt;
  return it->second;
}

// Rows kept as the texts of their fields until their batch's task makes them into rows, so the
// reading loop neither builds nor frees a row's values.
struct FieldRows {
  std::string bytes;                      // the fields' texts one after another
  std::vector<std::size_t> field_ends;    // where each field ends in bytes
  std::vector<std::size_t> row_ends;      // where each row's fields end in field_ends
  std::vector<std::size_t> quoted_empty;  // the fields (by their place in field_ends) read as ""
};

// Makes the rows of field texts, one row for each row of them, in their order.
using RowMaker = std::function<PositionalRows(const FieldRows&)>;

// Rows handed to the batch writer, with their row numbers: JSON objects or field texts (the loop's
// row maker's), which the batch's task makes into rows by place.
struct Batch {
  std::vector<Json> objects;
  PositionalRows rows;
  FieldRows fields;
  std::vector<std::int64_t> numbers;
};

// Whether the batch after a batch may be written: opened once, by the batch's own task when it
// wrote without a failure, else by the loop once it has settled the batch.
class Gate {
 public:
  void open(bool go) {
    std::call_once(once_, [&] { promise_.set_value(go); });
  }
  bool wait() const { return opened_.get(); }

 private:
  std::once_flag once_;
  std::promise<bool> promise_;
  std::shared_future<bool> opened_ = promise_.get_future().share();
};

// The shared row loop of both importers: the batch, the counters and the progress rule.
//
// A full batch goes to a task of its own that prepares it (converts, binds and encodes its rows,
// which needs no connection) and then writes it once the batch before it let it, so reading the
// file, preparing batches and the server's work on another overlap. At most kInFlight batches
// are out; they are written in turn and settled in turn, each before the loop sends another
// past the limit and all before the import ends. What the loop counts while a batch is out (row
// errors) is provisional: it is kept when the batch lets the import go on and dropped when it
// stops it, so the result is the one of writing each batch as it fills.
class RowLoop {
 public:
  RowLoop(ImportService& service, const ImportProgressCallback* progress, const ImportConfig& config,
          const ResolvedColumns& columns, std::uint64_t total, RowMaker make_rows = {})
      : service_(service),
        progress_(progress),
        config_(config),
        columns_(columns),
        target_(import_target(service, config)),
        total_(total),
        batch_size_(std::max<std::uint64_t>(1, config.options.batch_size.value_or(kDefaultBatchSize))),
        started_(std::chrono::steady_clock::now()),
        make_rows_(std::move(make_rows)) {
    reserve(batch_);
    resolve_target_descriptors(service_, config_, columns_, target_);
    if (target_.dialect == SqlDialect::Sqlite) {
      transaction_ = ImportTransaction::begin(service_, config_.connection_id);
      if (transaction_) target_.transaction_session = transaction_->session_id();
    }
  }

  // Leaving early (a read that throws): the batches still out are not written past the one
  // running, and their tasks end before the loop goes. What was written is kept, as it would be
  // without the transaction.
  ~RowLoop() {
    drop_in_flight();
    if (!transaction_ || transaction_lost_) return;
    try {
      transaction_->commit();
    } catch (const std::exception& e) {
      spdlog::warn("import table={} rows written before the failure were not committed: {}",
                   config_.table_name, e.what());
    }
  }

  RowLoop(const RowLoop&) = delete;
  RowLoop& operator=(const RowLoop&) = delete;

  // Before each record or element; false once a cancel was asked for.
  bool may_continue() {
    if (!service_.cancel_requested()) return true;
    result_.was_cancelled = true;
    stopped_ = true;
    return false;
  }

  // A record or element that makes no row; answers whether the import goes on.
  bool fail_row(std::int64_t row, std::string text) {
    ++rows_failed_;
    result_.errors.push_back({row, std::nullopt, std::move(text)});
    return config_.options.skip_errors;
  }

  // Queues a row and sends the batch once it is full; answers whether the import goes on.
  bool add_row(std::int64_t row, Json values) {
    batch_.objects.push_back(std::move(values));
    return queued(row);
  }

  // Queues a row as the texts of its fields, made into its row by the loop's row maker; answers
  // whether the import goes on.
  bool add_fields(std::int64_t row, const CsvRecord& record, std::size_t count) {
    FieldRows& kept = batch_.fields;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& field = record.fields[i];
      if (field.empty() && record.quoted[i]) kept.quoted_empty.push_back(kept.field_ends.size());
      kept.bytes += field;
      kept.field_ends.push_back(kept.bytes.size());
    }
    kept.row_ends.push_back(kept.field_ends.size());
    return queued(row);
  }

  // Every 100th row; the count includes the rows waiting in the batch and in those out.
  void report(std::int64_t row) {
    if (!progress_ || row % kProgressEvery != 0) return;
    std::size_t waiting = batch_.numbers.size();
    for (const auto& flight : in_flight_) waiting += flight->batch.numbers.size();
    emit(rows_imported_ + static_cast<std::int64_t>(waiting));
  }

  FileImportResult finish(const char* operation) {
    if (settle_all() && !batch_.numbers.empty() && !stopped_) {
      send();
      settle_all();
    }
    if (transaction_ && !transaction_lost_) commit();
    transaction_.reset();
    // The rows counted while they waited were not all stored (a cancel, a failed batch): the
    // last event says what the table really got.
    if (progress_ && reported_ > rows_imported_) emit(rows_imported_);
    result_.rows_imported = rows_imported_;
    result_.rows_skipped = rows_failed_;
    result_.duration = import_elapsed_ms(started_);
    // A stop at an error without skip-errors left rows unwritten: that is no success.
    result_.success = !result_.was_cancelled &&
                      (result_.errors.empty() || (config_.options.skip_errors && rows_imported_ >= 1));
    spdlog::info("{} table={} rows_imported={} rows_failed={} duration_ms={}", operation, config_.table_name,
                 rows_imported_, rows_failed_, result_.duration);
    return std::move(result_);
  }

 private:
  static constexpr std::size_t kInFlight = 8;

  // Numbers the row queued last and sends the batch once it is full; answers whether the import
  // goes on.
  bool queued(std::int64_t row) {
    batch_.numbers.push_back(row);
    if (batch_.numbers.size() < batch_size_) return true;
    if (in_flight_.size() >= kInFlight && !settle_first()) {
      batch_ = Batch{};
      return false;
    }
    send();
    return true;
  }

  struct InFlight {
    Batch batch;
    std::shared_ptr<Gate> done = std::make_shared<Gate>();
    std::future<std::optional<BatchOutcome>> outcome;  // none: not written, an earlier batch stopped
    std::size_t errors_before = 0;                     // the result's errors when it went out
    std::int64_t failed_before = 0;                    // rows failed when it went out
  };

  void reserve(Batch& batch) const {
    const auto capacity = static_cast<std::size_t>(std::min<std::uint64_t>(batch_size_, 100000));
    batch.numbers.reserve(capacity);
  }

  void emit(std::int64_t rows_imported) {
    ImportProgress event;
    event.rows_imported = rows_imported;
    event.rows_failed = rows_failed_;
    event.total_rows = total_;
    reported_ = rows_imported;
    (*progress_)(event);
  }

  // Hands the batch to its task; the loop goes on with an empty one.
  void send() {
    auto flight = std::make_unique<InFlight>();
    flight->batch = std::move(batch_);
    flight->errors_before = result_.errors.size();
    flight->failed_before = rows_failed_;
    std::shared_ptr<Gate> before = in_flight_.empty() ? nullptr : in_flight_.back()->done;
    // The task owns the rows' memory while it runs: a batch written cleanly is freed there (its
    // numbers stay for the loop), one that failed is kept for writing row by row.
    flight->outcome = std::async(
        std::launch::async,
        [this, &rows = flight->batch.rows, &objects = flight->batch.objects, &fields = flight->batch.fields,
         done = flight->done, before = std::move(before)]() -> std::optional<BatchOutcome> {
          if (!fields.row_ends.empty()) {
            rows = make_rows_(fields);
            fields = FieldRows{};
          } else {
            rows = positional_rows(objects);
            std::vector<Json>().swap(objects);
          }
          PreparedBatch prepared = prepare_batch(config_, target_, rows, columns_);
          if (before && !before->wait()) return std::nullopt;
          BatchOutcome outcome = write_batch(service_, config_, target_, prepared);
          if (!outcome.error) {
            done->open(true);
            rows = PositionalRows{};
          }
          return outcome;
        });
    in_flight_.push_back(std::move(flight));
    batch_ = Batch{};
    reserve(batch_);
  }

  bool settle_all() {
    while (!in_flight_.empty()) {
      if (!settle_first()) return false;
    }
    return true;
  }

  // Waits for the first batch out and records its outcome before what the loop counted since it
  // went; answers whether the import goes on. When it does not, the other batches out are dropped.
  bool settle_first() {
    const std::unique_ptr<InFlight> flight = std::move(in_flight_.front());
    in_flight_.pop_front();
    const std::optional<BatchOutcome> outcome = flight->outcome.get();
    const std::size_t mark = flight->errors_before;
    std::vector<FileImportError> provisional(
        std::make_move_iterator(result_.errors.begin() + static_cast<std::ptrdiff_t>(mark)),
        std::make_move_iterator(result_.errors.end()));
    result_.errors.resize(mark);
    const std::int64_t provisional_failed = rows_failed_ - flight->failed_before;
    rows_failed_ = flight->failed_before;
    bool go_on = false;
    if (outcome && outcome->transaction_lost) {
      go_on = lose_transaction(*outcome->error, flight->batch.numbers.front(), flight->batch.numbers.size());
    } else if (outcome) {
      go_on = outcome->error && config_.options.skip_errors && !service_.cancel_requested()
                  ? write_rows_one_by_one(flight->batch, *outcome)
                  : record_batch_outcome(*outcome, flight->batch);
    }
    if (go_on && transaction_) transaction_->keep_alive();
    flight->done->open(go_on);
    if (!go_on) {
      drop_in_flight();
      return false;
    }
    const std::size_t added = result_.errors.size() - mark;
    const std::int64_t failed_added = rows_failed_ - flight->failed_before;
    for (const auto& later : in_flight_) {
      later->errors_before += added;
      later->failed_before += failed_added;
    }
    rows_failed_ += provisional_failed;
    result_.errors.insert(result_.errors.end(), std::make_move_iterator(provisional.begin()),
                          std::make_move_iterator(provisional.end()));
    return true;
  }

  // The batches out are not written (past one already writing), and their tasks have ended.
  void drop_in_flight() {
    for (const auto& flight : in_flight_) flight->done->open(false);
    for (const auto& flight : in_flight_) flight->outcome.wait();
    in_flight_.clear();
  }

  // A failed batch stored the rows `outcome` counts, its first ones (a bulk batch none, a batch of
  // INSERT statements those before the statement that failed, which stored none of its own): each
  // of the others goes again as a batch of its own, so that the failing rows are reported by
  // their numbers and the others are stored.
  bool write_rows_one_by_one(const Batch& batch, const BatchOutcome& outcome_of_batch) {
    rows_imported_ += static_cast<std::int64_t>(outcome_of_batch.inserted);
    for (auto i = static_cast<std::size_t>(outcome_of_batch.inserted); i < batch.rows.size(); ++i) {
      if (!may_continue()) return false;
      const BatchOutcome outcome =
          insert_batch(service_, config_, target_, positional_row(batch.rows, i), columns_);
      if (outcome.transaction_lost)
        return lose_transaction(*outcome.error, batch.numbers[i], batch.rows.size() - i);
      rows_imported_ += static_cast<std::int64_t>(outcome.inserted);
      if (!outcome.error) continue;
      if (!may_continue()) return false;
      ++rows_failed_;
      result_.errors.push_back(
          {batch.numbers[i], std::nullopt,
           "Row " + std::to_string(batch.numbers[i]) + ": " + app_error_fmt(*outcome.error)});
    }
    return true;
  }

  // The engine ended the import's transaction at `row`: the rows written in it are gone with the
  // `unwritten` ones of the failing batch, and the import stops.
  bool lose_transaction(const AppError& error, std::int64_t row, std::size_t unwritten) {
    const std::int64_t undone = rows_imported_;
    rows_failed_ += undone + static_cast<std::int64_t>(unwritten);
    rows_imported_ = 0;
    transaction_lost_ = true;
    result_.errors.push_back({row, std::nullopt,
                              "The import's transaction ended at row " + std::to_string(row) +
                                  ", so none of the " + std::to_string(undone) +
                                  " rows imported before it were kept: " + app_error_fmt(error)});
    return false;
  }

  // Commits the import's transaction; when that fails nothing of it is kept, and the result says so.
  void commit() {
    try {
      transaction_->commit();
    } catch (const AppError& error) {
      const std::int64_t undone = rows_imported_;
      rows_failed_ += undone;
      rows_imported_ = 0;
      result_.errors.push_back({0, std::nullopt,
                                "The import's rows could not be committed, so none of the " +
                                    std::to_string(undone) + " rows were kept: " + app_error_fmt(error)});
    }
  }

  bool record_batch_outcome(const BatchOutcome& outcome, const Batch& batch) {
    rows_imported_ += static_cast<std::int64_t>(outcome.inserted);
    if (!outcome.error) return true;
    if (!may_continue()) return false;
    const std::size_t rows = batch.numbers.size();
    rows_failed_ += static_cast<std::int64_t>(rows - outcome.inserted);
    const std::int64_t first = batch.numbers.front();
    result_.errors.push_back({first, std::nullopt,
                              "Batch of " + std::to_string(rows) + " rows starting at row " +
                                  std::to_string(first) + ": " + app_error_fmt(*outcome.error)});
    return config_.options.skip_errors;
  }

  ImportService& service_;
  const ImportProgressCallback* progress_;
  const ImportConfig& config_;
  const ResolvedColumns& columns_;
  ImportTarget target_;
  const std::uint64_t total_;
  const std::uint64_t batch_size_;
  const std::chrono::steady_clock::time_point started_;
  const RowMaker make_rows_;
  Batch batch_;
  std::deque<std::unique_ptr<InFlight>> in_flight_;
  std::int64_t rows_imported_ = 0;
  std::int64_t rows_failed_ = 0;
  std::int64_t reported_ = 0;  // rows imported in the last event
  bool stopped_ = false;
  bool transaction_lost_ = false;
  FileImportResult result_;
  // The import's own transaction where the engine gains by one; null otherwise.
  std::unique_ptr<ImportTransaction> transaction_;
};

// How a CSV field is typed for its target column.
enum class FieldTyping : std::uint8_t {
  Number,  // integer, float or unlisted column: an integer, else a finite float, else the text
  Text,    // any other typed column (text, decimal, dates...): the text as it is
};

struct CsvColumn {
  std::optional<std::string> target;
  FieldTyping typing = FieldTyping::Number;
  ImportValueForm form = ImportValueForm::Typed;
  // A quoted empty field ("") is an empty value of the column, not nothing: true for text and
  // bytes and for a column of no known type; a number, date or other typed column takes it as
  // null, as files that quote every field write their missing values.
  bool takes_empty_text = true;
};

// Types whose values include the empty one: characters, bytes, and MySQL's ENUM and SET.
bool type_takes_empty_text(std::string_view data_type) {
  const std::string lower = ascii_lower(data_type);
  for (std::string_view word :
       {"char", "text", "string", "clob", "blob", "bytea", "binary", "enum", "set("}) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

std::optional<double> parse_finite_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// `empty_text`: the field was written as two quotes for a column that takes an empty value.
Json csv_value(std::string_view field, bool empty_text, FieldTyping typing,
               const std::optional<std::string>& null_string) {
  if ((field.empty() && !empty_text) || (null_string && field == *null_string)) return nullptr;
  // An integer zero with a minus sign (clickhouse-client's -0 of a float) stays text, which a
  // float column reads as -0 and an integer column as 0; a number would lose the sign.
  const bool negative_zero =
      field.size() > 1 && field[0] == '-' && field.find_first_not_of('0', 1) == field.npos;
  if (typing == FieldTyping::Number && !negative_zero) {
    if (const auto integer = parse_decimal_i64(field)) return *integer;
    if (const auto integer = parse_decimal_u64(field)) return *integer;
    if (const auto number = parse_finite_float(field)) return *number;
  }
  return std::string(field);
}

std::vector<CsvColumn> csv_columns(const ImportConfig& config, const std::vector<std::string>& names,
                                   const ResolvedColumns& resolved, const ImportValueForms& forms) {
  std::vector<CsvColumn> columns;
  for (const std::string& name : names) {
    CsvColumn column{target_name(config, name), FieldTyping::Number};
    if (column.target) {
      column.form = import_value_form(forms, *column.target);
      // A column without a declared type (SQLite allows it) is as unknown as an unlisted one.
      const auto it = resolved.find(*column.target);
      if (it != resolved.end() && !it->second.data_type.empty() &&
          !is_integer_type_name(it->second.data_type) && !is_float_type_name(it->second.data_type)) {
        column.typing = FieldTyping::Text;
      }
      if (it != resolved.end() && !it->second.data_type.empty())
        column.takes_empty_text = type_takes_empty_text(it->second.data_type);
    }
    columns.push_back(std::move(column));
  }
  return columns;
}

CsvReaderOptions csv_reader_options(const ImportOptions& options) {
  CsvReaderOptions reader;
  if (options.delimiter) {
    if (const auto byte = csv_delimiter_byte(*options.delimiter)) reader.delimiter = *byte;
  }
  if (options.quote_char && !options.quote_char->empty()) reader.quote = options.quote_char->front();
  return reader;
}

std::string read_json_file(const std::string& path) {
  refuse_directory(path, "Failed to read JSON file");
  std::ifstream in(path, std::ios::binary);
  std::string bytes;
  if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) {
    throw json_file_read_error(std::strerror(errno));
  }
  return bytes;
}

// The members' written texts, read only when some value goes to its column as written.
std::vector<Json> written_texts_if_needed(const std::string& bytes, const std::vector<Json>& elements,
                                          const ImportConfig& config, const ImportValueForms& forms) {
  for (const Json& element : elements) {
    if (!element.is_object()) continue;
    for (const auto& [name, value] : element.items()) {
      const auto target = target_name(config, name);
      if (target && takes_written_text(value, import_value_form(forms, *target)))
        return json_member_texts(bytes);
    }
  }
  return {};
}

// The CSV file's text for each reader the import makes, read in pieces by each (decoded as it is
// read when it is in another encoding), so memory does not grow with the file.
class CsvFileText {
 public:
  CsvFileText(const ImportConfig& config, CsvReaderOptions options)
      : path_(config.file_path), encoding_(config.options.encoding), options_(options) {}

  std::unique_ptr<CsvReader> reader() const {
    return std::make_unique<CsvReader>(open_import_stream(path_, encoding_), options_);
  }

 private:
  const std::string path_;
  const std::optional<std::string> encoding_;
  const CsvReaderOptions options_;
};

}  // namespace

FileImportResult import_csv_rows(ImportService& service, const ImportProgressCallback* progress,
                                 const ImportConfig& config) {
  const ImportOptions& options = config.options;
  const CsvFileText text(config, csv_reader_options(options));
  const std::unique_ptr<CsvReader> reader = text.reader();
  CsvRecord record;

  std::vector<std::string> names;
  if (options.has_header) {
    if (reader->next(record)) {
      if (record.error) throw csv_headers_read_error(*record.error);
      names = record.fields;
    }
  } else if (text.reader()->next(record) && !record.error) {
    for (std::size_t i = 1; i <= record.fields.size(); ++i) names.push_back("col" + std::to_string(i));
  }
  std::uint64_t total = 0;
  {
    const std::unique_ptr<CsvReader> counter = text.reader();
    while (counter->skip()) ++total;
    if (options.has_header && total > 0) --total;
  }

  const ResolvedColumns resolved = resolve_target_columns(service, config);
  const ImportValueForms forms =
      import_value_forms(provider_dialect(service, config.connection_id), resolved);
  const std::vector<CsvColumn> columns = csv_columns(config, names, resolved, forms);
  // Each field's place among the distinct target columns; none for a field that goes nowhere.
  constexpr std::size_t kNowhere = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> targets;
  std::vector<std::size_t> places;
  for (const CsvColumn& column : columns) {
    if (!column.target) {
      places.push_back(kNowhere);
      continue;
    }
    const auto found = std::find(targets.begin(), targets.end(), *column.target);
    places.push_back(static_cast<std::size_t>(found - targets.begin()));
    if (found == targets.end()) targets.push_back(*column.target);
  }
  // A record makes a row when one of its fields goes to a column.
  std::size_t first_target = columns.size();
  for (std::size_t i = 0; i < columns.size() && first_target == columns.size(); ++i) {
    if (columns[i].target) first_target = i;
  }
  const RowMaker make_rows = [&columns, &options, &targets, &places](const FieldRows& fields) {
    PositionalRows rows;
    rows.columns = targets;
    const std::size_t width = targets.size();
    rows.cells.assign(fields.row_ends.size() * width, Json(Json::value_t::discarded));
    std::size_t field = 0;
    std::size_t start = 0;
    auto quoted_empty = fields.quoted_empty.begin();
    for (std::size_t r = 0; r < fields.row_ends.size(); ++r) {
      for (std::size_t i = 0; field < fields.row_ends[r]; ++i, ++field) {
        const std::string_view text(fields.bytes.data() + start, fields.field_ends[field] - start);
        start = fields.field_ends[field];
        const bool quoted = quoted_empty != fields.quoted_empty.end() && *quoted_empty == field;
        if (quoted) ++quoted_empty;
        if (places[i] == kNowhere) continue;
        // The last of the fields mapped to one column wins.
        Json& value = rows.cells[r * width + places[i]];
        value =
            csv_value(text, quoted && columns[i].takes_empty_text, columns[i].typing, options.null_string);
        prepare_csv_value(value, columns[i].form);
      }
    }
    return rows;
  };
  RowLoop loop(service, progress, config, resolved, total, make_rows);
  for (std::int64_t r = 1;; ++r) {
    if (!loop.may_continue()) break;
    if (!reader->next(record)) break;
    bool go_on = true;
    if (record.error) {
      go_on = loop.fail_row(r, "Parse error: " + *record.error);
    } else {
      const std::size_t n = std::min(record.fields.size(), columns.size());
      if (n > first_target) go_on = loop.add_fields(r, record, n);
    }
    if (!go_on) break;
    loop.report(r);
  }
  return loop.finish("import_csv");
}

FileImportResult import_json_rows(ImportService& service, const ImportProgressCallback* progress,
                                  const ImportConfig& config) {
  const std::string bytes = read_json_file(config.file_path);
  std::vector<Json> elements = parse_import_json_items(bytes);
  const ResolvedColumns resolved = resolve_target_columns(service, config);
  const ImportValueForms forms =
      import_value_forms(provider_dialect(service, config.connection_id), resolved);
  const std::vector<Json> written = written_texts_if_needed(bytes, elements, config, forms);
  RowLoop loop(service, progress, config, resolved, elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const auto r = static_cast<std::int64_t>(i + 1);
    if (!loop.may_continue()) break;
    Json& element = elements[i];
    bool go_on = true;
    if (!element.is_object()) {
      go_on = loop.fail_row(r, "Expected object");
    } else {
      Json row = Json::object();
      for (auto& [name, value] : element.items()) {
        auto target = target_name(config, name);
        if (!target) continue;
        const Json* text = nullptr;
        if (!written.empty()) {
          const auto it = written[i].find(name);
          if (it != written[i].end()) text = &*it;
        }
        prepare_json_value(value, import_value_form(forms, *target), text);
        row[*target] = std::move(value);
      }
      if (row.empty()) {
        if (!loop.fail_row(r, "Empty object")) break;
        continue;
      }
      go_on = loop.add_row(r, std::move(row));
    }
    if (!go_on) break;
    loop.report(r);
  }
  return loop.finish("import_json");
}

}  // namespace quillmere
