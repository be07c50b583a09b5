/*
 * Builds and edits the error value and renders its display text on demand. what() keeps the
 * rendered text in display_, and the methods that change the message or the context clear it, so
 * the next what() renders afresh. A new method that alters either one must clear it too.
 */
#include "support/error/app_error.h"

#include "support/error/app_error_format.h"
#include "support/error/error_kinds.h"

namespace quillmere {

AppError::AppError(std::string code, std::string message)
    : code_(std::move(code)), message_(std::move(message)) {}

AppError::AppError(AppErrorKind kind, std::string message)
    : code_(error_kind_code(kind)), message_(std::move(message)), category_(error_kind_category(kind)) {}

AppError AppError::from_kind(AppErrorKind kind) {
  return AppError(kind, std::string(error_kind_default_message(kind)));
}

AppError& AppError::with_detail(std::string key, std::string value) & {
  if (!context_) context_.emplace();
  (*context_)[std::move(key)] = std::move(value);
  display_.clear();
  return *this;
}

AppError&& AppError::with_detail(std::string key, std::string value) && {
  // Inside this function the object is an lvalue, so the call picks the & overload and does not
  // recurse.
  with_detail(std::move(key), std::move(value));
  return std::move(*this);
}

void AppError::replace_message(std::string message) {
  message_ = std::move(message);
  display_.clear();
}

void AppError::remove_detail(const std::string& key) {
  if (!context_) return;
  context_->erase(key);
  if (context_->empty()) context_.reset();
  display_.clear();
}

std::optional<std::string> AppError::detail(const std::string& key) const {
  if (!context_) return std::nullopt;
  auto it = context_->find(key);
  if (it == context_->end()) return std::nullopt;
  return it->second;
}

// Compares code texts, so an error built from a plain string with the same code matches as well,
// although it has no category.
bool AppError::is(AppErrorKind kind) const { return code_ == error_kind_code(kind); }

const char* AppError::what() const noexcept {
  // The returned pointer refers to display_ and lasts only until the error is changed or
  // destroyed.
  if (display_.empty()) display_ = app_error_fmt(*this);
  return display_.c_str();
}

AppError app_error_from_kind(AppErrorKind kind) { return AppError::from_kind(kind); }

AppError app_error_with_message(AppErrorKind kind, std::string message) {
  return AppError(kind, std::move(message));
}

// Works on its own copy: an error passed as an lvalue stays unchanged, and the result carries the
// added entry.
AppError app_error_with_detail(AppError error, std::string key, std::string value) {
  error.with_detail(std::move(key), std::move(value));
  return error;
}

}  // namespace quillmere
