/*
 * Builds a list of windowed products from shared hourly maps and returns successes and failures
 * apart, each sorted by index. Products are first sorted into three groups: those built alone as
 * one job each, 2 m statistics, and hourly reductions, where each of the last two groups shares
 * one chunked pass over the grid. All groups write into one outcome slot per product, so results
 * do not depend on which worker ends first. A product that cannot be built becomes a failure
 * entry, while a failure of the worker pool ends the whole call.
 */
#include "velmor/products/windowed/parallel_build.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <variant>

#include "velmor/products/direct/direct_lane.hpp"

namespace velmor::products {

// Raises zero jobs to one before asking for the worker count.
std::size_t render_thread_count(std::size_t jobs) { return render_worker_count(std::max<std::size_t>(jobs, 1)); }

std::expected<WindowedBuildResults, std::string> build_indexed_windowed_products(
    std::span<const IndexedWindowedProduct> products, std::uint16_t forecast_hour, const core::LatLonGrid& grid,
    const WindowedBuildMaps& maps, const WorkerThreadStarter& start) {
  // Empty maps used in place of those the caller left null, so every build gets valid pointers.
  // The inputs hold their addresses, so both must outlive all the builds below.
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
  // The 2 m statistics whose hours are whole are made together in one pass, and so are the
  // products that fold several whole hours of the other families; every other product (and one
  // with a gap, which fails with its own text) is built alone.
  std::vector<std::size_t> alone, surface, hourly;
  std::vector<WindowedProduct> surface_kinds;
  std::vector<WindowedBuildInput> hourly_inputs;
  for (std::size_t i = 0; i < products.size(); ++i) {
    const WindowedBuildInput input = input_of(i);
    // The 2 m test runs first, so a kind that is a surface statistic with whole inputs never
    // reaches the hourly test. Each position enters exactly one of the three groups, which the
    // final loop relies on.
    if (surface_statistic_of(products[i].kind) && surface_statistic_inputs_whole(input)) {
      surface.push_back(i);
      surface_kinds.push_back(products[i].kind);
    } else if (hourly_reduction_inputs_whole(input)) {
      hourly.push_back(i);
      hourly_inputs.push_back(input);
    } else {
      alone.push_back(i);
    }
  }
  const std::size_t workers = render_thread_count(products.size());

  // Sized before any worker starts and indexed by position in products. Each job fills only its
  // own slot, so the workers need no lock here.
  std::vector<std::optional<WindowedBuildOutcome>> outcomes(products.size());
  const auto job = [&](std::size_t j) -> std::optional<std::string> {
    outcomes[alone[j]] = build_windowed_product(input_of(alone[j]));
    return std::nullopt;
  };
  if (auto failure = run_bounded_fifo_workers(alone.size(), workers, job, "windowed worker panicked", start)) {
    return std::unexpected(std::move(*failure));
  }

  // One pass over chunks of points on the workers, then each member product finished.
  const auto together = [&](const auto& pass, std::span<const std::size_t> members,
                            const auto& finish_member) -> std::optional<std::string> {
    if (members.empty()) return std::nullopt;
    const auto t0 = std::chrono::steady_clock::now();
    const std::size_t cells = pass.cells();
    // views points into these buffers, so values must keep its size and its buffers until the pass
    // has ended; only then are they moved out, one per member.
    std::vector<std::vector<float>> values(members.size(), std::vector<float>(cells));
    const std::vector<std::span<float>> views(values.begin(), values.end());
    constexpr std::size_t kChunk = std::size_t(1) << 16;
    // Rounds up so a partial last chunk is still run. With 150000 cells, (150000 + 65535) / 65536
    // gives 3 chunks, and the last one covers 131072 up to 150000.
    const std::size_t chunks = (cells + kChunk - 1) / kChunk;
    const auto part = [&](std::size_t c) -> std::optional<std::string> {
      // Chunks are disjoint ranges of points, so workers can write to the same output buffers
      // without overlapping.
      pass.run(c * kChunk, std::min(cells, (c + 1) * kChunk), views);
      return std::nullopt;
    };
    if (auto failure =
            run_bounded_fifo_workers(chunks, std::min(workers, chunks), part, "windowed worker panicked", start)) {
      return failure;
    }
    // The pass's time shared out over the products it made.
    const core::DurationMs share = core::elapsed_ms(t0) / members.size();
    for (std::size_t k = 0; k < members.size(); ++k) {
      WindowedBuildOutcome o = finish_member(input_of(members[k]), std::move(values[k]));
      // Adds to the time already recorded by the finishing step; a failed member takes no share. A
      // pass of 90 ms over 3 members adds 30 ms to each one built.
      if (auto* built = std::get_if<WindowedBuilt>(&o)) built->build_ms += share;
      outcomes[members[k]] = std::move(o);
    }
    return std::nullopt;
  };
  const std::size_t cells = grid.nx() * grid.ny();
  if (!surface.empty()) {
    // surface_kinds was filled in step with surface, so the k-th kind, the k-th output buffer and
    // the k-th member are the same product. hourly_inputs and hourly are paired in the same way.
    const SurfaceStatisticPass pass(*shared.snapshot, surface_kinds, cells);
    if (auto failure = together(pass, surface, finish_surface_statistic_product))
      return std::unexpected(std::move(*failure));
  }
  if (!hourly.empty()) {
    const HourlyReductionPass pass(hourly_inputs, cells);
    if (auto failure = together(pass, hourly, finish_hourly_reduction_product))
      return std::unexpected(std::move(*failure));
  }

  WindowedBuildResults out;
  // Every slot is filled by now, because each product was in one group and any pool failure has
  // already returned. The unchecked dereference depends on that.
  for (std::optional<WindowedBuildOutcome>& o : outcomes) {
    if (auto* built = std::get_if<WindowedBuilt>(&*o)) {
      out.built.push_back(std::move(*built));
    } else {
      out.failures.push_back(std::move(std::get<WindowedBuildFailed>(*o)));
    }
  }
  // The slots are in request order, but the caller's indices need not rise along it. The stable
  // sort keeps request order between products given the same index.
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
