#pragma once
// The header of a classic file (CDF-1, CDF-2, CDF-5): dimensions, global attributes,
// variables and the record count, read in one forward pass. Variable data is never touched.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "velmor/core/bytes.hpp"
#include "velmor/netcdf/error.hpp"
#include "velmor/netcdf/model.hpp"

namespace velmor::netcdf {

struct ClassicHeader {
  std::vector<NcDimension> dimensions;
  std::vector<NcAttribute> attributes;  // global
  std::vector<NcVariable> variables;
  std::uint64_t numrecs = 0;  // 0 for the streaming marker of CDF-1 and CDF-2
};

// Big-endian reads over the whole file from its first byte, on core's reader; the position
// only moves forward. Every read that needs more than what remains fails with the
// end-of-header error and leaves the position where it was.
class HeaderCursor {
 public:
  HeaderCursor(std::span<const std::uint8_t> file, NcFormat format, std::uint64_t pos = 4)
      : reader_(file, pos), format_(format) {}

  NcFormat format() const { return format_; }
  std::uint64_t pos() const { return reader_.pos(); }
  std::uint64_t remaining() const { return reader_.remaining(); }
  // Width of counts, lengths and vsize: 8 in CDF-5, else 4.
  std::uint64_t count_width() const { return format_ == NcFormat::Cdf5 ? 8 : 4; }

  std::expected<std::uint32_t, NcError> read_u32();
  std::expected<std::uint64_t, NcError> read_u64();
  std::expected<std::uint64_t, NcError> read_count();
  // A variable's begin: 32-bit in CDF-1, 64-bit otherwise.
  std::expected<std::uint64_t, NcError> read_begin();
  std::expected<std::span<const std::uint8_t>, NcError> take(std::uint64_t n);
  std::expected<void, NcError> skip(std::uint64_t n);
  // "unexpected end of header at offset {pos}: need {n} bytes, have {remaining}".
  NcError end_of_header(std::uint64_t need) const;

 private:
  core::BigEndianReader reader_;
  NcFormat format_;
};

// `format` must be Classic, Offset64 or Cdf5 (else std::logic_error).
std::expected<ClassicHeader, NcError> parse_classic_header(std::span<const std::uint8_t> file, NcFormat format);
std::expected<std::vector<NcAttribute>, NcError> read_attribute_list(HeaderCursor& cursor);
std::expected<std::string, NcError> read_name(HeaderCursor& cursor);

}  // namespace velmor::netcdf
