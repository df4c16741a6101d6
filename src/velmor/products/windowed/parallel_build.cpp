#include "velmor/products/windowed/parallel_build.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include "velmor/products/direct/direct_lane.hpp"

namespace velmor::products {

std::size_t render_thread_count(std::size_t jobs) { return render_worker_count(std::max<std::size_t>(jobs, 1)); }

std::expected<WindowedBuildResults, std::string> build_indexed_windowed_products(
    std::span<const IndexedWindowedProduct> products, std::uint16_t forecast_hour, const core::LatLonGrid& grid,
    const WindowedBuildMaps& maps, const WorkerThreadStarter& start) {
  const WindowListHours no_lists;
  const SnapshotHours no_snapshots;
  WindowedBuildInput shared;
  shared.grid = &grid;
  shared.apcp = maps.apcp ? maps.apcp : &no_lists;
  shared.wind = maps.wind ? maps.wind : &no_lists;
  shared.uh = maps.uh ? maps.uh : &no_lists;
  shared.snapshot = maps.snapshot ? maps.snapshot : &no_snapshots;
  shared.forecast_hour = forecast_hour;

  std::vector<std::optional<WindowedBuildOutcome>> outcomes(products.size());
  const auto job = [&](std::size_t i) -> std::optional<std::string> {
    WindowedBuildInput input = shared;
    input.index = products[i].index;
    input.kind = products[i].kind;
    outcomes[i] = build_windowed_product(input);
    return std::nullopt;
  };
  if (auto failure = run_bounded_fifo_workers(products.size(), render_thread_count(products.size()), job,
                                              "windowed worker panicked", start)) {
    return std::unexpected(std::move(*failure));
  }

  WindowedBuildResults out;
  for (std::optional<WindowedBuildOutcome>& o : outcomes) {
    if (auto* built = std::get_if<WindowedBuilt>(&*o)) {
      out.built.push_back(std::move(*built));
    } else {
      out.failures.push_back(std::move(std::get<WindowedBuildFailed>(*o)));
    }
  }
  std::stable_sort(out.built.begin(), out.built.end(),
                   [](const WindowedBuilt& a, const WindowedBuilt& b) { return a.index < b.index; });
  std::stable_sort(out.failures.begin(), out.failures.end(),
                   [](const WindowedBuildFailed& a, const WindowedBuildFailed& b) { return a.index < b.index; });
  return out;
}

std::expected<WindowedBuildResults, std::string> build_windowed_products_parallel(
    std::span<const WindowedProduct> products, std::uint16_t forecast_hour, const core::LatLonGrid& grid,
    const WindowListHours& apcp, const WindowListHours& wind, const SnapshotHours& snapshot,
    const WindowListHours& uh) {
  std::vector<IndexedWindowedProduct> indexed;
  indexed.reserve(products.size());
  for (std::size_t i = 0; i < products.size(); ++i) indexed.push_back({i, products[i]});
  return build_indexed_windowed_products(indexed, forecast_hour, grid, WindowedBuildMaps{&apcp, &wind, &snapshot, &uh});
}

}  // namespace velmor::products
