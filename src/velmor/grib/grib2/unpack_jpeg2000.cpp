/*
 * Turns a JPEG 2000 image held in memory into scaled grid values. The leading octets pick the
 * codec, a MemoryStream feeds the decoder through C callbacks, and the header is read first so
 * that the image size can be checked against the grid before samples are decoded. Stream, codec
 * and image each sit in a unique_ptr, so an early return releases them. The input octets are only
 * borrowed and must outlive the stream.
 */
#include "velmor/grib/grib2/unpack_jpeg2000.hpp"

#include <fmt/format.h>
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "velmor/core/try.hpp"
#include "velmor/grib/grib2/unpack.hpp"
#include "velmor/grib/grib2/unpack_internal.hpp"

namespace velmor::grib {

namespace detail {

// A request past the end is cut short: at position 90 of 100, asking for 20 copies 10 octets, and
// the next call reports the end. The subtraction cannot wrap because position has been checked to
// be below length.
std::size_t memory_stream_read(void* destination, std::size_t count, void* stream) {
  auto* s = static_cast<MemoryStream*>(stream);
  if (destination == nullptr || count == 0 || s->position >= s->length) {
    return static_cast<std::size_t>(-1);
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, s->length - s->position));
  std::memcpy(destination, s->data + s->position, n);
  s->position += n;
  return n;
}

// The new position is clamped to the range 0 to length, which the other callbacks rely on. With
// length 100, a skip of 20 from 90 lands on 100, and a skip of -15 from 10 lands on 0.
std::int64_t memory_stream_skip(std::int64_t count, void* stream) {
  auto* s = static_cast<MemoryStream*>(stream);
  // Computed without wrapping: positions never exceed the length, which fits in 63 bits.
  const auto position = static_cast<std::int64_t>(s->position);
  std::int64_t target;
  if (count < 0) {
    target = count < -position ? 0 : position + count;
  } else {
    target = count > static_cast<std::int64_t>(s->length) - position ? static_cast<std::int64_t>(s->length)
                                                                     : position + count;
  }
  s->position = static_cast<std::uint64_t>(std::max<std::int64_t>(target, 0));
  return count;
}

int memory_stream_seek(std::int64_t offset, void* stream) {
  auto* s = static_cast<MemoryStream*>(stream);
  // An offset equal to the length is accepted, and the next read then reports the end. A refused
  // seek leaves the position as it was.
  if (offset < 0 || static_cast<std::uint64_t>(offset) > s->length) return 0;
  s->position = static_cast<std::uint64_t>(offset);
  return 1;
}

void memory_stream_free(void* stream) { delete static_cast<MemoryStream*>(stream); }

}  // namespace detail

namespace {

using namespace unpacking;

// Destroying the stream also runs the free callback registered with it, so the MemoryStream goes
// at the same time.
struct StreamFree {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecFree {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageFree {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

constexpr std::uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kJp2Magic[4] = {0x0D, 0x0A, 0x87, 0x0A};
constexpr std::uint8_t kCodestreamMagic[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Data shorter than the prefix does not match, so a truncated signature is never read past its
// end.
bool starts_with(std::span<const std::uint8_t> data, std::span<const std::uint8_t> prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

}  // namespace

std::expected<Jpeg2000Format, GribError> detect_jpeg2000_format(std::span<const std::uint8_t> data) {
  if (starts_with(data, kJp2Signature) || starts_with(data, kJp2Magic)) return Jpeg2000Format::Jp2;
  if (starts_with(data, kCodestreamMagic)) return Jpeg2000Format::Codestream;
  return unpack_fail("JPEG2000 format detection failed: Can't detect image format from bytes");
}

std::expected<std::vector<double>, GribError> unpack_jpeg2000(std::span<const std::uint8_t> data,
                                                              const DataRepresentation& d, std::uint64_t limit) {
  // Empty data means no values and no error; it has to be handled before format detection, which
  // would fail on it.
  if (data.empty()) return std::vector<double>{};
  VELMOR_TRY(format, detect_jpeg2000_format(data));

  std::unique_ptr<opj_stream_t, StreamFree> stream(opj_stream_create(1 << 20, OPJ_TRUE));
  if (!stream) return unpack_fail("Failed to create JPEG2000 stream");
  // Owned by this raw pointer only until opj_stream_set_user_data hands it to the stream together
  // with its free callback. Keep early returns out of the lines between, or it leaks.
  auto* user = new detail::MemoryStream{0, data.size(), data.data()};
  opj_stream_set_read_function(stream.get(), detail::memory_stream_read);
  opj_stream_set_skip_function(stream.get(), detail::memory_stream_skip);
  opj_stream_set_seek_function(stream.get(), detail::memory_stream_seek);
  opj_stream_set_user_data(stream.get(), user, detail::memory_stream_free);
  opj_stream_set_user_data_length(stream.get(), data.size());

  std::unique_ptr<opj_codec_t, CodecFree> codec(
      opj_create_decompress(format == Jpeg2000Format::Jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  if (!codec) return unpack_fail("Failed to create JPEG2000 decoder");
  opj_dparameters_t parameters;
  opj_set_default_decoder_parameters(&parameters);
  if (!opj_setup_decoder(codec.get(), &parameters)) {
    return unpack_fail("Failed to setup JPEG2000 decoder");
  }
  opj_image_t* raw_image = nullptr;
  const bool header = opj_read_header(stream.get(), codec.get(), &raw_image);
  // Taken over before the header result is looked at, so that whatever the call left behind is
  // released on the failure path too.
  std::unique_ptr<opj_image_t, ImageFree> image(raw_image);
  if (!header) return unpack_fail("Failed to read JPEG2000 header");
  if (!image || image->numcomps == 0 || image->comps == nullptr) {
    return unpack_fail("JPEG2000 image has no components");
  }
  // The header alone could ask the decoder for any amount of memory: the image may not hold
  // more samples than the grid has points, and only the component that is used is decoded.
  const std::uint64_t samples = std::uint64_t{image->comps[0].w} * image->comps[0].h;
  // One factor is widened before the multiplication: 65536 x 65536 gives 2^32 here, where a 32-bit
  // product would wrap to 0 and pass the check.
  if (samples > limit) {
    return unpack_fail(fmt::format("JPEG2000 image of {} x {} samples holds more values than the grid's {} points",
                                   image->comps[0].w, image->comps[0].h, limit));
  }
  if (image->numcomps > 1) {
    const OPJ_UINT32 first = 0;
    // The selection has to fall between reading the header and decoding.
    if (!opj_set_decoded_components(codec.get(), 1, &first, OPJ_FALSE)) {
      return unpack_fail("JPEG2000 decode failed");
    }
  }
  if (!opj_decode(codec.get(), stream.get(), image.get())) {
    return unpack_fail("JPEG2000 decode failed");
  }
  // The samples are already in the image by now, so the result of this closing step is not used.
  opj_end_decompress(codec.get(), stream.get());

  // The decoder has written to the image since the first checks, so components, data and size are
  // looked at again before the output is sized from them.
  if (image->numcomps == 0 || image->comps == nullptr) {
    return unpack_fail("JPEG2000 image has no components");
  }
  const opj_image_comp_t& c = image->comps[0];
  if (c.data == nullptr) return unpack_fail("JPEG2000 component has no data");
  const std::size_t n = std::size_t{c.w} * c.h;
  if (n > limit) return unpack_fail("JPEG2000 decode failed");
  std::vector<double> out(n);
  const Scaling scale(d);
  // Samples of a component of unsigned precision are unsigned: a 32-bit one keeps its top bit.
  if (c.sgnd) {
    for (std::size_t i = 0; i < n; ++i) out[i] = scale(static_cast<double>(c.data[i]));
  } else {
    // The decoder stores samples as signed 32-bit integers; going through uint32_t turns a stored
    // -1 into 4294967295 before it is scaled.
    for (std::size_t i = 0; i < n; ++i) {
      out[i] = scale(static_cast<double>(static_cast<std::uint32_t>(c.data[i])));
    }
  }
  return out;
}

}  // namespace velmor::grib
