#pragma once
// Every product of a windowed batch built from the loaded hourly maps on worker threads of its
// own (bounded_workers.hpp), one thread per product, at most render_thread_count alive. The
// builds only read the shared grid and maps.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "velmor/core/latlon_grid.hpp"
#include "velmor/products/windowed/bounded_workers.hpp"
#include "velmor/products/windowed/builder.hpp"

namespace velmor::products {

// The worker limit of the windowed builds and renders: the direct lane's rule
// (render_worker_count: VELMOR_RENDER_THREADS, else half the processors), never more than
// max(jobs, 1).
std::size_t render_thread_count(std::size_t jobs);

struct WindowedBuildResults {
  std::vector<WindowedBuilt> built;           // by index
  std::vector<WindowedBuildFailed> failures;  // by index
};

// A product and its position in the batch's admitted list.
struct IndexedWindowedProduct {
  std::uint64_t index = 0;
  WindowedProduct kind = WindowedProduct::Qpf1h;
};

// The maps a build reads; a family the products do not read may be an empty map.
struct WindowedBuildMaps {
  const WindowListHours* apcp = nullptr;
  const WindowListHours* wind = nullptr;
  const SnapshotHours* snapshot = nullptr;
  const WindowListHours* uh = nullptr;
};

// The products of `products` (request order, index = position) built at `forecast_hour`. The
// error is that of the pool: "windowed worker panicked: {}" or a thread that cannot start.
std::expected<WindowedBuildResults, std::string> build_windowed_products_parallel(
    std::span<const WindowedProduct> products, std::uint16_t forecast_hour, const core::LatLonGrid& grid,
    const WindowListHours& apcp, const WindowListHours& wind, const SnapshotHours& snapshot, const WindowListHours& uh);

// The same for products that keep the index given with them (the batch builds one family at a
// time), results sorted by index.
std::expected<WindowedBuildResults, std::string> build_indexed_windowed_products(
    std::span<const IndexedWindowedProduct> products, std::uint16_t forecast_hour, const core::LatLonGrid& grid,
    const WindowedBuildMaps& maps, const WorkerThreadStarter& start = {});

}  // namespace velmor::products
