#pragma once

// Grid-sized value lists of the direct maps, kept from one map to the next. A
// map of a continental grid fills half a dozen lists of two million values
// (the filled field, contour values, winds in knots); memory freshly taken
// from the system costs a page fault per 4 KiB on first write, which took
// longer than filling the lists. The lists a drawn map gives back are handed
// to the next map of any render thread instead, up to a bound on what is
// kept. Only these float lists: keeping the frame's coordinate copies as well
// measured worse, since the renderer's own large lists then came from fresh
// memory instead of the heap those copies had freed.

#include <cstddef>
#include <span>
#include <vector>

namespace velmor::render {
struct MapRenderRequest;
}  // namespace velmor::render

namespace velmor::products {

// A list of n values whose contents are left over from its last use: the
// caller writes every value.
std::vector<float> take_float_list(std::size_t n);

// A copy of the values, each times `scale` (single precision), in a list
// taken as above.
std::vector<float> kept_copy(std::span<const float> values, float scale = 1.0f);

// Keeps the list for a later take while the kept lists stay under the bound
// (128 MiB); otherwise frees it.
void give_list(std::vector<float>&& list);

// The grid-sized lists of a drawn map's request: the filled values, every
// contour layer's values and every barb and streamline layer's winds.
void give_request_lists(render::MapRenderRequest&& request);

// How many bytes the kept lists hold now (for tests).
std::size_t kept_list_bytes();

}  // namespace velmor::products
