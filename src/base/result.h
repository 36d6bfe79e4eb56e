// Failures as values: every operation that can fail returns Result<T>
// (or Status when there is nothing to return). The message is the text a
// user sees; the code lets callers branch (absence, refusal, ...) without
// parsing text.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace tf {

enum class ErrorCode {
  kNotFound,       // the file, or a directory on its path, does not exist
  kAccessDenied,
  kIo,
  kCorrupt,        // malformed input (list file, URL, number)
  kNetwork,
  kRefused,        // a path or key that we will not touch (leaves the folder)
  kInvalidArgument,
  kBusy,           // held by another process (a lock)
  kOther,
};

struct Error {
  ErrorCode code = ErrorCode::kOther;
  std::string message;
  int sys_errno = 0;  // the OS error number when the failure came from the OS
  int http_status = 0;  // the final HTTP status when a server's answer was the failure
  // For a file another process held open: those processes, "name (pid)"
  // joined by ", ", where the system could tell.
  std::string holders = {};

  bool IsNotFound() const { return code == ErrorCode::kNotFound; }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(ErrorCode code, std::string message,
                                   int sys_errno = 0) {
  return std::unexpected<Error>(Error{code, std::move(message), sys_errno});
}

inline std::unexpected<Error> Fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}

/// `error` with `context` put in front of its message ("can't open x: " +
/// the OS text); code and OS error number stay.
inline Error WithContext(std::string_view context, Error error) {
  error.message.insert(0, context);
  return error;
}

}  // namespace tf

// Propagates the error of a Result/Status expression out of the enclosing
// function, which must itself return a Result or Status.
#define TF_TRY(expr)                                          \
  do {                                                        \
    auto tf_try_result_ = (expr);                             \
    if (!tf_try_result_) return ::tf::Fail(std::move(tf_try_result_.error())); \
  } while (0)

// Evaluates a Result expression; on failure propagates its error out of
// the enclosing function (as TF_TRY does), otherwise moves its value into
// `lhs`, which may declare a variable (`TF_TRY_ASSIGN(auto list, Load())`)
// or name an existing one.
#define TF_TRY_ASSIGN(lhs, ...) \
  TF_TRY_ASSIGN_IMPL_(TF_TRY_CONCAT_(tf_try_value_, __LINE__), lhs, __VA_ARGS__)
#define TF_TRY_CONCAT_(a, b) TF_TRY_CONCAT_INNER_(a, b)
#define TF_TRY_CONCAT_INNER_(a, b) a##b
#define TF_TRY_ASSIGN_IMPL_(tmp, lhs, ...)                  \
  auto tmp = (__VA_ARGS__);                                 \
  if (!tmp) return ::tf::Fail(std::move(tmp.error()));      \
  lhs = std::move(*tmp)
