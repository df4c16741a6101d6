#include "velmor/products/windowed/parallel_build.hpp"

#include <algorithm>
#include <chrono>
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

  const auto input_of = [&](std::size_t i) {
    WindowedBuildInput input = shared;
    input.index = products[i].index;
    input.kind = products[i].kind;
    return input;
  };
  // The 2 m statistics whose hours are whole are made together in one pass; every other
  // product (and a 2 m one with a gap, which fails with its own text) is built alone.
  std::vector<std::size_t> alone, together;
  std::vector<WindowedProduct> together_kinds;
  for (std::size_t i = 0; i < products.size(); ++i) {
    if (surface_statistic_of(products[i].kind) && surface_statistic_inputs_whole(input_of(i))) {
      together.push_back(i);
      together_kinds.push_back(products[i].kind);
    } else {
      alone.push_back(i);
    }
  }
  const std::size_t workers = render_thread_count(products.size());

  std::vector<std::optional<WindowedBuildOutcome>> outcomes(products.size());
  const auto job = [&](std::size_t j) -> std::optional<std::string> {
    outcomes[alone[j]] = build_windowed_product(input_of(alone[j]));
    return std::nullopt;
  };
  if (auto failure = run_bounded_fifo_workers(alone.size(), workers, job, "windowed worker panicked", start)) {
    return std::unexpected(std::move(*failure));
  }

  if (!together.empty()) {
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t cells = grid.nx() * grid.ny();
    const SurfaceStatisticPass pass(*shared.snapshot, together_kinds, cells);
    std::vector<std::vector<float>> values(together.size(), std::vector<float>(cells));
    const std::vector<std::span<float>> views(values.begin(), values.end());
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    const std::size_t chunks = (cells + kChunk - 1) / kChunk;
    const auto part = [&](std::size_t c) -> std::optional<std::string> {
      pass.run(c * kChunk, std::min(cells, (c + 1) * kChunk), views);
      return std::nullopt;
    };
    if (auto failure =
            run_bounded_fifo_workers(chunks, std::min(workers, chunks), part, "windowed worker panicked", start)) {
      return std::unexpected(std::move(*failure));
    }
    // The pass's time shared out over the products it made.
    const core::DurationMs share = core::elapsed_ms(t0) / together.size();
    for (std::size_t k = 0; k < together.size(); ++k) {
      WindowedBuildOutcome o = finish_surface_statistic_product(input_of(together[k]), std::move(values[k]));
      if (auto* built = std::get_if<WindowedBuilt>(&o)) built->build_ms += share;
      outcomes[together[k]] = std::move(o);
    }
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
