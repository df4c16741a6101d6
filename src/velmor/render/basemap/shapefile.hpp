#pragma once

// Reader of ESRI shapefile geometry: the .shp file record by record, with its
// optional .shx index. Attribute tables (.dbf) are read by render/dbf.
//
// Byte orders follow the published layout: file code, file length, record
// number, content length and both index fields are big-endian; version, type
// codes, counts and part indices little-endian; every float little-endian.
// Lengths and offsets in headers and index entries count 16-bit words.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace velmor::render {

enum class ShapeType : std::int32_t {
  NullShape = 0,
  Point = 1,
  PolyLine = 3,
  Polygon = 5,
  MultiPoint = 8,
  PointZ = 11,
  PolyLineZ = 13,
  PolygonZ = 15,
  MultiPointZ = 18,
  PointM = 21,
  PolyLineM = 23,
  PolygonM = 25,
  MultiPointM = 28,
  MultiPatch = 31,
};

// The 14 published codes; anything else, negative codes included, is invalid.
constexpr bool is_valid_shape_type(std::int32_t code) {
  return code >= 0 && code < 32 && ((0x92A4A92Bu >> code) & 1u) != 0;
}

// The measure of "no data"; measures at or below it read as exactly this.
inline constexpr double no_data_measure = -1e39;

class ShapefileError {
 public:
  enum class Kind : std::uint8_t { Io, InvalidFileCode, InvalidShapeType, InvalidPatchType, RecordSizeMismatch };

  explicit ShapefileError(Kind kind, std::int32_t code = 0) : kind_(kind), code_(code) {}
  Kind kind() const { return kind_; }
  // The offending 32-bit value as read, for the three kinds that carry one.
  std::int32_t code() const { return code_; }

 private:
  Kind kind_;
  std::int32_t code_;
};

struct ShapePoint {
  double x = 0.0, y = 0.0;
};
struct ShapePointM {
  double x = 0.0, y = 0.0, m = no_data_measure;
};
struct ShapePointZ {
  double x = 0.0, y = 0.0, z = 0.0, m = no_data_measure;
};

struct ShapeBox {
  double x_min = 0.0, y_min = 0.0, x_max = 0.0, y_max = 0.0;
};
struct ShapeRange {
  double min = 0.0, max = 0.0;
};
inline constexpr ShapeRange no_data_range{no_data_measure, no_data_measure};

struct ShapefileHeader {
  std::int32_t file_length = 0;  // in 16-bit words
  std::int32_t version = 0;
  ShapeType shape_type = ShapeType::NullShape;
  ShapePointZ box_min, box_max;
};

struct ShapeIndexEntry {
  std::int32_t offset = 0;          // of the record header, in words
  std::int32_t content_length = 0;  // in words
};

// The z range is {0, 0} for types without z; the m range is the no-data
// range for types without measures and for records that carry none.
template <class P>
struct MultiPointShape {
  ShapeBox box;
  std::vector<P> points;
  ShapeRange z, m = no_data_range;
};

template <class P>
struct PolyLineShape {
  ShapeBox box;
  std::vector<std::vector<P>> parts;
  ShapeRange z, m = no_data_range;
};

// Clockwise rings (x east, y north), the published outer rings, are Outer.
enum class RingKind : std::uint8_t { Outer, Inner };

template <class P>
struct ShapeRing {
  RingKind kind = RingKind::Outer;
  std::vector<P> points;
};

template <class P>
struct PolygonShape {
  ShapeBox box;
  std::vector<ShapeRing<P>> rings;
  ShapeRange z, m = no_data_range;
};

enum class PatchType : std::uint8_t { TriangleStrip, TriangleFan, OuterRing, InnerRing, FirstRing, Ring };

struct ShapePatch {
  PatchType type = PatchType::TriangleStrip;
  std::vector<ShapePointZ> points;
};

struct MultiPatchShape {
  ShapeBox box;
  std::vector<ShapePatch> patches;
  ShapeRange z, m = no_data_range;
};

struct NullShapeRecord {};

using ShapeRecord = std::variant<NullShapeRecord, ShapePoint, ShapePointM, ShapePointZ,      //
                                 MultiPointShape<ShapePoint>, MultiPointShape<ShapePointM>,  //
                                 MultiPointShape<ShapePointZ>, PolyLineShape<ShapePoint>,    //
                                 PolyLineShape<ShapePointM>, PolyLineShape<ShapePointZ>,     //
                                 PolygonShape<ShapePoint>, PolygonShape<ShapePointM>,        //
                                 PolygonShape<ShapePointZ>, MultiPatchShape>;

ShapeType shape_type_of(const ShapeRecord& record);

// Reads and checks the 100 header bytes of a .shp or .shx file; fewer bytes
// fail with Io.
std::expected<ShapefileHeader, ShapefileError> read_shapefile_header(std::span<const std::uint8_t> bytes);

// An open geometry file (behind an 8 KiB read buffer) with its header and,
// when a .shx lies beside it, its index entries in file order.
class ShapefileReader {
 public:
  ShapefileReader(ShapefileReader&& other) noexcept;
  ShapefileReader& operator=(ShapefileReader&& other) noexcept;
  ShapefileReader(const ShapefileReader&) = delete;
  ShapefileReader& operator=(const ShapefileReader&) = delete;
  ~ShapefileReader();

  const ShapefileHeader& header() const { return header_; }
  const std::optional<std::vector<ShapeIndexEntry>>& index() const { return index_; }

 private:
  friend std::expected<ShapefileReader, ShapefileError> open_shapefile(const std::filesystem::path& path);
  friend class ShapePass;
  ShapefileReader() = default;

  std::FILE* file_ = nullptr;
  std::uint64_t file_size_ = 0;   // actual bytes on disk, bounds every allocation
  std::uint64_t stream_pos_ = 0;  // where the next read of file_ starts
  ShapefileHeader header_;
  std::optional<std::vector<ShapeIndexEntry>> index_;
};

// Opens the geometry file and, when it exists, the index (the path with its
// extension replaced by "shx"); the index is read and checked before the
// geometry header.
std::expected<ShapefileReader, ShapefileError> open_shapefile(const std::filesystem::path& path);

// One forward pass over the records: without an index back to back from
// byte 100, with one in index order, seeking only where a record does not
// start where the previous one ended. A failed record leaves the position
// where it was (the index entry is used up), so a caller that goes on after
// an error must be prepared to see the same error again without an index.
class ShapePass {
 public:
  explicit ShapePass(ShapefileReader& reader);

  // Nothing at the end of the pass, else the next record or its error.
  std::expected<std::optional<ShapeRecord>, ShapefileError> next();

  std::uint64_t position() const { return position_; }

 private:
  // Moves the file to the next record's header; false at the end of the pass.
  std::expected<bool, ShapefileError> locate();

  ShapefileReader* reader_;
  std::uint64_t position_ = 100;
  std::uint64_t end_ = 0;
  std::size_t next_entry_ = 0;
};

inline std::expected<std::optional<ShapeRecord>, ShapefileError> next_shape(ShapePass& pass) { return pass.next(); }

// Plain geographic geometry: (x, y) pairs, longitude and latitude in degrees
// for the basemap data sets.
using ShapeXY = std::pair<double, double>;
using ShapeLine = std::vector<ShapeXY>;
using ShapeRings = std::vector<ShapeLine>;

// Every part of every PolyLine record and every ring of every Polygon record
// with at least 2 points, in file order. One bad record fails the file.
std::expected<std::vector<ShapeLine>, ShapefileError> load_shapefile_polylines(const std::filesystem::path& path);

// Every Polygon record as its rings of at least 3 points (outer rings and
// holes together, for an even-odd fill); polygons left without rings are
// dropped. One bad record fails the file.
std::expected<std::vector<ShapeRings>, ShapefileError> load_shapefile_polygons(const std::filesystem::path& path);

}  // namespace velmor::render
