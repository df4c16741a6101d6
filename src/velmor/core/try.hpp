#pragma once
// Early return of the error of a std::expected, for the readers' long runs of fallible steps.
// The error is returned as it is: a caller that wraps it in its own family's error does so
// explicitly instead.
#include <expected>
#include <utility>

#define VELMOR_CAT2_(a, b) a##b
#define VELMOR_CAT_(a, b) VELMOR_CAT2_(a, b)

// Declares `name` holding the value of `expr`, or returns its error.
#define VELMOR_TRY(name, expr)                                                                              \
  auto VELMOR_CAT_(name, _result_) = (expr);                                                                \
  if (!VELMOR_CAT_(name, _result_)) return std::unexpected(std::move(VELMOR_CAT_(name, _result_).error())); \
  auto name = std::move(*VELMOR_CAT_(name, _result_))

// Assigns the value of `expr` to `lhs`, or returns its error.
#define VELMOR_TRY_ASSIGN(lhs, expr)                                                        \
  do {                                                                                      \
    auto velmor_try_result_ = (expr);                                                       \
    if (!velmor_try_result_) return std::unexpected(std::move(velmor_try_result_.error())); \
    lhs = std::move(*velmor_try_result_);                                                   \
  } while (false)

// Returns the error of `expr` (an expected<void, E>) if it failed.
#define VELMOR_TRY_VOID(expr)                                                               \
  do {                                                                                      \
    auto velmor_try_result_ = (expr);                                                       \
    if (!velmor_try_result_) return std::unexpected(std::move(velmor_try_result_.error())); \
  } while (false)
