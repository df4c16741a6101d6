#include "velmor/products/direct/layer_lists.hpp"

#include <algorithm>
#include <mutex>

#include "velmor/core/huge_pages.hpp"
#include "velmor/render/map/request.hpp"

namespace velmor::products {
namespace {

constexpr std::size_t max_kept_bytes = std::size_t(128) << 20;

struct Lists {
  std::mutex mutex;
  std::vector<std::vector<float>> kept;
  std::size_t bytes = 0;
};

Lists& lists() {
  static Lists l;
  return l;
}

std::size_t bytes_of(const std::vector<float>& v) { return v.capacity() * sizeof(float); }

}  // namespace

// The kept list with the least room that holds n values; with none that large, a new list.
std::vector<float> take_float_list(std::size_t n) {
  std::vector<float> out;
  if (n > 0) {
    Lists& l = lists();
    std::lock_guard lock(l.mutex);
    auto& kept = l.kept;
    auto best = kept.end();
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (it->capacity() >= n && (best == kept.end() || it->capacity() < best->capacity())) best = it;
    if (best != kept.end()) {
      out = std::move(*best);
      l.bytes -= bytes_of(out);
      *best = std::move(kept.back());
      kept.pop_back();
    }
  }
  // A kept list keeps its old values; only growth past its last size writes zeros, into pages
  // filled in at once for a new list.
  core::reserve_populated(out, n);
  out.resize(n);
  return out;
}

std::vector<float> kept_copy(std::span<const float> values, float scale) {
  std::vector<float> out = take_float_list(values.size());
  if (scale == 1.0f) {
    std::copy(values.begin(), values.end(), out.begin());
  } else {
    std::transform(values.begin(), values.end(), out.begin(), [scale](float x) { return x * scale; });
  }
  return out;
}

void give_list(std::vector<float>&& list) {
  const std::size_t b = bytes_of(list);
  if (b == 0) return;
  std::vector<float> freed;  // freed outside the lock
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  if (b > max_kept_bytes - l.bytes) {
    freed = std::move(list);
    return;
  }
  l.bytes += b;
  l.kept.push_back(std::move(list));
}

void give_request_lists(render::MapRenderRequest&& request) {
  give_list(std::move(request.field.values));
  for (render::ContourLayer& c : request.contours) give_list(std::move(c.values));
  for (render::WindBarbLayer& b : request.wind_barbs) {
    give_list(std::move(b.u));
    give_list(std::move(b.v));
  }
  for (render::StreamlineLayer& s : request.streamlines) {
    give_list(std::move(s.u));
    give_list(std::move(s.v));
  }
}

std::size_t kept_list_bytes() {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  return l.bytes;
}

}  // namespace velmor::products
