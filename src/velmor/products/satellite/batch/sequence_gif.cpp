/*
 * Builds an animation from PNG files that have already been rendered. Frames are picked and
 * ordered as pointers into the artifact list, then each image is read, decoded and added to the
 * encoder in turn. The encoded bytes reach the disk only after the last frame has succeeded, so a
 * failing frame leaves an existing GIF untouched.
 */
#include "velmor/products/satellite/batch/sequence_gif.hpp"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "velmor/core/atomic.hpp"
#include "velmor/render/raster/gif.hpp"
#include "velmor/sounding/native/page_draw.hpp"

namespace velmor::products {

namespace {

std::expected<std::vector<std::uint8_t>, GoesError> read_whole_file(const std::filesystem::path& path) {
  // One read of the size the file system gives (a folder or a missing file fails here); a file
  // that shrinks meanwhile fails the read.
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(GoesError::io(ec));
  std::ifstream in(path, std::ios::binary);
  // A stream need not set errno, so ENOENT stands in for zero, which would otherwise read as
  // success.
  if (!in) return std::unexpected(GoesError::io(std::error_code(errno ? errno : ENOENT, std::generic_category())));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::unexpected(GoesError::io(std::make_error_code(std::errc::io_error)));
  return bytes;
}

}  // namespace

std::expected<std::filesystem::path, GoesError> write_sequence_gif(const std::vector<SatelliteArtifact>& artifacts,
                                                                   const std::filesystem::path& gif_path,
                                                                   std::uint32_t delay_ms) {
  if (artifacts.empty()) return std::unexpected(invalid_data_error("cannot build GOES sequence GIF without artifacts"));
  std::vector<const SatelliteArtifact*> frames;
  // The pointers refer to the caller's vector, which must stay unchanged during the call. Other
  // products are passed over without an error.
  for (const SatelliteArtifact& a : artifacts)
    if (a.product == artifacts.front().product) frames.push_back(&a);
  if (frames.size() < 2)
    return std::unexpected(invalid_data_error("GOES sequence GIF requires at least two frames for one product"));
  // Ordering by scan time frees callers from passing artifacts in sequence; the stable sort keeps
  // equal times in list order.
  std::stable_sort(frames.begin(), frames.end(), [](const SatelliteArtifact* x, const SatelliteArtifact* y) {
    return x->scan_time_utc < y->scan_time_utc;
  });

  render::GifAnimationEncoder encoder(render::gif_delay_hundredths(delay_ms));
  for (const SatelliteArtifact* frame : frames) {
    auto png = read_whole_file(frame->png_path);
    if (!png) return std::unexpected(std::move(png.error()));
    auto canvas = sounding::native::decode_png_canvas(*png);
    // Decoder and encoder errors have their own types, so their message text is carried over into
    // a GoesError.
    if (!canvas) return std::unexpected(invalid_data_error(canvas.error().message));
    if (auto added = encoder.add_frame(*canvas); !added)
      return std::unexpected(invalid_data_error(added.error().message()));
  }
  auto bytes = encoder.finish();
  if (!bytes) return std::unexpected(invalid_data_error(bytes.error().message()));
  // write_file_atomic creates the missing parent folders.
  if (auto written = core::write_file_atomic(gif_path, *bytes); !written)
    return std::unexpected(GoesError::io(written.error()));
  return gif_path;
}

}  // namespace velmor::products
