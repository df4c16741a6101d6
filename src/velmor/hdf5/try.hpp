#pragma once
// Early return of the error of a std::expected, for the decoders' long runs of fallible reads.
#include <expected>
#include <utility>

#define VELMOR_HDF5_CAT2(a, b) a##b
#define VELMOR_HDF5_CAT(a, b) VELMOR_HDF5_CAT2(a, b)

// Declares `name` holding the value of `expr`, or returns its error.
#define VELMOR_HDF5_TRY(name, expr)                                                                                 \
  auto VELMOR_HDF5_CAT(name, _result_) = (expr);                                                                    \
  if (!VELMOR_HDF5_CAT(name, _result_)) return std::unexpected(std::move(VELMOR_HDF5_CAT(name, _result_).error())); \
  auto name = std::move(*VELMOR_HDF5_CAT(name, _result_))

// Assigns the value of `expr` to `lhs`, or returns its error.
#define VELMOR_HDF5_TRY_ASSIGN(lhs, expr)                                                     \
  do {                                                                                        \
    auto velmor_hdf5_result_ = (expr);                                                        \
    if (!velmor_hdf5_result_) return std::unexpected(std::move(velmor_hdf5_result_.error())); \
    lhs = std::move(*velmor_hdf5_result_);                                                    \
  } while (false)

// Returns the error of `expr` (an expected<void, E>) if it failed.
#define VELMOR_HDF5_TRY_VOID(expr)                                                            \
  do {                                                                                        \
    auto velmor_hdf5_result_ = (expr);                                                        \
    if (!velmor_hdf5_result_) return std::unexpected(std::move(velmor_hdf5_result_.error())); \
  } while (false)
