#pragma once
// The detailed sounding page: the composed page's PNG decoded, given a title band, the
// location inset, the summary and source panels and the parameter band, and encoded again.
// Between rows 44 and 1163 the composed pixels left of x 1176 and right of x 1679 are kept.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "velmor/sounding/bridge/column_bridge.hpp"
#include "velmor/sounding/render/canvas.hpp"

namespace velmor::sounding::native {

// The page's title: the trimmed station and valid time, whichever are not empty.
std::string native_page_title(const ProfileMetadata& metadata);

// Paints the title band, the location inset (only for a finite location), the summary and source
// panels and the parameter band over a composed canvas in place. A canvas smaller than
// 2400 x 1800 is left as it is.
void paint_native_sounding_page(SoundingCanvas& canvas, const SoundingProfile& profile,
                                const SoundingParameters& parameters, const EcapeTriple& ecape,
                                const ColumnMetadata& metadata);

// The same over a composed page given as PNG bytes: decoded, painted and encoded again.
// Fails (image kind) only when the input cannot be decoded or the output encoded. An input
// smaller than 2400 x 1800 comes back re-encoded with nothing drawn.
std::expected<std::vector<std::uint8_t>, SoundingBridgeError> render_native_sounding_page(
    std::span<const std::uint8_t> png, const SoundingProfile& profile, const SoundingParameters& parameters,
    const EcapeTriple& ecape, const ColumnMetadata& metadata);

}  // namespace velmor::sounding::native
