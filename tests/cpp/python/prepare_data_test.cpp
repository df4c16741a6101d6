/*
 * Checks the two parts of preparing model data that need no network. The worker pool must return
 * outcomes in job order, keep to its limit and hand a job's exception to the calling thread after
 * the other jobs finish. The request runner must refuse bad models, dates, sources and hours with
 * exact messages.
 */
#include "velmor/python/prepare_data.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace velmor::python {
namespace {

// Ordinals run from 0 to n - 1 and match the positions in the list.
std::vector<PrepareFetchJob> jobs(std::size_t n) {
  std::vector<PrepareFetchJob> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i].ordinal = i;
  return out;
}

TEST(PrepareData, PoolOutcomesComeBackInJobOrderWithAtMostThePoolAtOnce) {
  std::atomic<int> running = 0, peak = 0;
  auto ran = run_prepare_fetch_jobs_parallel(jobs(12), 3, [&](const PrepareFetchJob& job) {
    const int now = ++running;
    // Raises `peak` to `now` unless another thread has already stored more. A failed exchange
    // reloads `seen`, so the loop ends once `seen` is at least `now`.
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // Later jobs finish first.
    std::this_thread::sleep_for(std::chrono::milliseconds(12 - job.ordinal));
    --running;
    PrepareFetchOutcome o;
    o.ordinal = job.ordinal;
    // Derived from the ordinal, so an outcome in the wrong place shows up as a wrong byte count.
    o.bytes = job.ordinal * 10;
    return o;
  });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_EQ(ran->size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ((*ran)[i].bytes, i * 10);
  // An upper limit only, as the scheduler may let fewer jobs overlap.
  EXPECT_LE(peak.load(), 3);
}

TEST(PrepareData, AJobsExceptionIsCaughtInTheJobAndRaisedOnTheCallingThread) {
  std::atomic<int> finished = 0;
  const auto caller = std::this_thread::get_id();
  EXPECT_THROW(
      {
        auto ran = run_prepare_fetch_jobs_parallel(jobs(6), 4, [&](const PrepareFetchJob& job) {
          // One of six jobs throws, so five reach the counter.
          if (job.ordinal == 2) throw std::logic_error("broken invariant");
          ++finished;
          return PrepareFetchOutcome{};
        });
        (void)ran;
      },
      std::logic_error);
  // The other jobs still ran to their end, and the exception left on the caller's thread.
  EXPECT_EQ(finished.load(), 5);
  EXPECT_EQ(std::this_thread::get_id(), caller);
}

TEST(PrepareData, RequestRefusalsComeBeforeAnyNetwork) {
  struct Case {
    PrepareModelDataRequestJson request;
    HandlerError::Kind kind;
    std::string message;
  };
  // The cases also fix the order of checks. `bad_model` has no date, yet the model is reported;
  // `bad_date` also has hour 99, yet the date is reported. `near_model` is trimmed and lower-cased
  // before it is looked up and quoted.
  PrepareModelDataRequestJson bad_model, near_model, no_date, bad_source, bad_date, bad_hour;
  bad_model.model = "xyz";
  near_model.model = " HRR ";
  no_date.cycle_utc = 0;
  bad_source.date_yyyymmdd = "20240301";
  bad_source.source = "ftp";
  bad_date.date_yyyymmdd = "2024031";
  bad_date.cycle_utc = 99;
  bad_hour.date_yyyymmdd = "20240301";
  bad_hour.cycle_utc = 24;
  const Case cases[] = {
      // A name the catalogue does not know lists the names it does, and a near one first.
      {bad_model, HandlerError::Kind::Value,
       "unknown model 'xyz'; expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, hgefs, ecmwf-open-data, "
       "aifs, rap, nam, hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, rrfs-firewx or wrf"},
      {near_model, HandlerError::Kind::Value,
       "unknown model 'hrr' (did you mean `hrrr`?); expected one of hrrr, hrrr-ak, gfs, gdas, gefs, aigfs, aigefs, "
       "hgefs, ecmwf-open-data, aifs, rap, nam, hiresw, href, sref, rtma, urma, nbm, rrfs-a, rrfs-public, refs, "
       "rrfs-firewx or wrf"},
      {no_date, HandlerError::Kind::Value, "prepare-model-data request requires date_yyyymmdd"},
      {bad_source, HandlerError::Kind::Value,
       "unknown source 'ftp'; expected one of aws, nomads, google, azure, ecmwf, ncei, gdex, aifs-inference or "
       "earth2-archive"},
      {bad_date, HandlerError::Kind::Value, "invalid cycle date '2024031', expected YYYYMMDD"},
      {bad_hour, HandlerError::Kind::Value, "invalid cycle hour 24, expected 0..23"},
  };
  for (const Case& c : cases) {
    auto got = run_prepare_model_data_request(c.request);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_EQ(got.error().message, c.message);
  }
}

}  // namespace
}  // namespace velmor::python
