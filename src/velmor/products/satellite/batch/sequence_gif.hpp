#pragma once
// The animation of a satellite batch over several scans: the images of the first artifact's
// product, earliest scan first, read back from their PNG files and encoded as an endlessly
// looping GIF in memory, then written whole (readers see no partial file).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "velmor/products/satellite/batch/report.hpp"
#include "velmor/products/satellite/goes/error.hpp"

namespace velmor::products {

// Fails with "cannot build GOES sequence GIF without artifacts", or "GOES sequence GIF requires
// at least two frames for one product" when fewer than two artifacts share the first one's
// product; the frame delay is gif_delay_hundredths(delay_ms). Returns the GIF's path.
std::expected<std::filesystem::path, GoesError> write_sequence_gif(const std::vector<SatelliteArtifact>& artifacts,
                                                                   const std::filesystem::path& gif_path,
                                                                   std::uint32_t delay_ms);

}  // namespace velmor::products
