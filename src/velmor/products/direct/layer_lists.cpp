#include "velmor/products/direct/layer_lists.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>

#include "velmor/render/map/request.hpp"
#include "velmor/render/projection/projected_map.hpp"

namespace velmor::products {
namespace {

constexpr std::size_t max_kept_bytes = std::size_t(192) << 20;

template <class T>
struct Kept {
  std::vector<std::vector<T>> lists;
};

struct Lists {
  std::mutex mutex;
  Kept<float> floats;
  Kept<double> doubles;
  std::size_t bytes = 0;
};

Lists& lists() {
  static Lists l;
  return l;
}

template <class T>
std::size_t bytes_of(const std::vector<T>& v) {
  return v.capacity() * sizeof(T);
}

template <class T>
Kept<T>& kept_of(Lists& l) {
  if constexpr (std::is_same_v<T, float>)
    return l.floats;
  else
    return l.doubles;
}

// The kept list with the least room that holds n values; with none that large, a new list.
template <class T>
std::vector<T> take(std::size_t n) {
  std::vector<T> out;
  if (n > 0) {
    Lists& l = lists();
    std::lock_guard lock(l.mutex);
    auto& kept = kept_of<T>(l).lists;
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
  // A kept list keeps its old values; only growth past its last size writes zeros.
  out.resize(n);
  return out;
}

template <class T>
void give(std::vector<T>&& list) {
  const std::size_t b = bytes_of(list);
  if (b == 0) return;
  std::vector<T> freed;  // freed outside the lock
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  if (b > max_kept_bytes - l.bytes) {
    freed = std::move(list);
    return;
  }
  l.bytes += b;
  kept_of<T>(l).lists.push_back(std::move(list));
}

}  // namespace

std::vector<float> take_float_list(std::size_t n) { return take<float>(n); }
std::vector<double> take_double_list(std::size_t n) { return take<double>(n); }
void give_list(std::vector<float>&& list) { give(std::move(list)); }
void give_list(std::vector<double>&& list) { give(std::move(list)); }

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
  if (request.projected_domain) {
    give_list(std::move(request.projected_domain->x));
    give_list(std::move(request.projected_domain->y));
  }
}

render::ProjectedMap copy_projected_map(const render::ProjectedMap& map) {
  render::ProjectedMap out;
  out.inverse_raster = map.inverse_raster;
  out.x = take_double_list(map.x.size());
  std::copy(map.x.begin(), map.x.end(), out.x.begin());
  out.y = take_double_list(map.y.size());
  std::copy(map.y.begin(), map.y.end(), out.y.begin());
  out.line_overlays = map.line_overlays;
  out.polygon_fills = map.polygon_fills;
  out.extent = map.extent;
  return out;
}

std::size_t kept_list_bytes() {
  Lists& l = lists();
  std::lock_guard lock(l.mutex);
  return l.bytes;
}

}  // namespace velmor::products
