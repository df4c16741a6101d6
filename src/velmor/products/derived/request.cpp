/*
 * Validates the fields of a derived-map request and wraps them in an object that offers read
 * access only. Slug, date, product overrides and contour settings are tested in that order, and
 * the first failure is the one reported. The fields are moved into the request after the last
 * test, so the messages can still quote them.
 */
#include "velmor/products/derived/request.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "velmor/core/text.hpp"

namespace velmor::products {
namespace {

std::unexpected<std::string> refused(std::string what) {
  return std::unexpected("invalid derived request: " + std::move(what));
}

// Tests the shape alone; month and day ranges are not looked at.
bool eight_digits(std::string_view text) {
  return text.size() == 8 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_safe_product_override(std::string_view text) {
  // The empty test has to come first, since front() on an empty view is undefined. Two dots are
  // refused anywhere: 'a..b' fails like '../a', while 'a.b/c' passes.
  if (text.empty() || text.front() == '/' || text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '/' || c == '-';
  });
}

std::expected<DerivedBatchRequest, std::string> DerivedBatchRequest::make(DerivedBatchFields fields) {
  if (!core::is_path_safe_slug(fields.domain_slug)) {
    return refused(fmt::format("domain slug '{}' is not a plain name of a-z, 0-9, '_' and '-'", fields.domain_slug));
  }
  if (!eight_digits(fields.date_yyyymmdd)) {
    return refused(fmt::format("date '{}' is not eight ASCII digits", fields.date_yyyymmdd));
  }
  for (const auto* override_ : {&fields.surface_product_override, &fields.pressure_product_override}) {
    // An absent override passes; a present but empty one does not.
    if (*override_ && !is_safe_product_override(**override_)) {
      return refused(
          fmt::format("product override '{}' may hold only A-Z, a-z, 0-9, '.', '_', '/' and '-', without "
                      "'..' or a leading '/'",
                      **override_));
    }
  }
  if (fields.contour_fill_mode != 0) {
    return refused(fmt::format("contour fill mode {} is not supported (only 0)", fields.contour_fill_mode));
  }
  if (fields.contour_fill_subdivision != 1) {
    return refused(
        fmt::format("contour fill subdivision {} is not supported (only 1)", fields.contour_fill_subdivision));
  }
  return DerivedBatchRequest(std::move(fields));
}

}  // namespace velmor::products
