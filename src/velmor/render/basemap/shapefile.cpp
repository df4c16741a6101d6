#include "velmor/render/basemap/shapefile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>

#include <sys/stat.h>

#include "velmor/core/bytes.hpp"
#include "velmor/core/try.hpp"

namespace velmor::render {
namespace {

using Error = ShapefileError;
using Kind = ShapefileError::Kind;

constexpr std::size_t header_bytes = 100;
constexpr std::size_t read_buffer_bytes = 8192;

std::unexpected<Error> fail(Kind kind, std::int32_t code = 0) { return std::unexpected(Error(kind, code)); }

template <class T>
T be(const std::uint8_t* p) {
  return core::load<std::endian::big, T>(p);
}
template <class T>
T le(const std::uint8_t* p) {
  return core::load<std::endian::little, T>(p);
}

// A file behind a stdio buffer of 8 KiB, with the position and the size on
// disk kept beside it so that no read is ever sized beyond what the file holds.
struct OpenedFile {
  std::FILE* file = nullptr;
  std::uint64_t size = 0;
};

std::optional<OpenedFile> open_buffered(const std::filesystem::path& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return std::nullopt;
  struct stat st {};
  if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) ||
      std::setvbuf(f, nullptr, _IOFBF, read_buffer_bytes) != 0) {
    std::fclose(f);
    return std::nullopt;
  }
  return OpenedFile{f, std::uint64_t(st.st_size)};
}

// Whether `n` bytes from `pos` are on disk in a file of `size` bytes (none are
// once the position lies past the end).
bool on_disk(std::uint64_t pos, std::uint64_t n, std::uint64_t size) {
  return core::in_bounds(std::min(pos, size), n, size);
}

bool read_exact(std::FILE* f, std::uint64_t& pos, void* dst, std::size_t n) {
  if (n == 0) return true;
  const std::size_t got = std::fread(dst, 1, n, f);
  pos += got;
  return got == n;
}

// Measures at or below the no-data value, NaN included, read as no data.
double measure(double v) { return v > no_data_measure ? v : no_data_measure; }

// Decoding of one record's content once its size has been checked and its
// remaining bytes are in memory. The size rules below fix how much each
// layout reads; should one read past the bytes it was given anyway, the read
// gives 0 and the record fails as mismatched in size instead of taking it.
class Cursor {
 public:
  explicit Cursor(std::span<const std::uint8_t> bytes) : in_(bytes) {}
  bool overrun() const { return overrun_; }
  double f64() { return take<double>(); }
  std::int32_t i32() { return take<std::int32_t>(); }
  ShapeBox box() {
    ShapeBox b;
    b.x_min = f64();
    b.y_min = f64();
    b.x_max = f64();
    b.y_max = f64();
    return b;
  }
  ShapeRange range() {
    ShapeRange r;
    r.min = f64();
    r.max = f64();
    return r;
  }

 private:
  template <class T>
  T take() {
    const std::optional<T> v = in_.read<T>();
    if (!v) overrun_ = true;
    return v.value_or(T{});
  }
  core::LittleEndianReader in_;
  bool overrun_ = false;
};

template <class P>
constexpr bool has_z = std::is_same_v<P, ShapePointZ>;
template <class P>
constexpr bool has_m = !std::is_same_v<P, ShapePoint>;

// The x, y block, then the z block and the measures where the layout holds
// them, into one flat list of points.
template <class P>
std::vector<P> read_points(Cursor& in, std::size_t n, bool measures, ShapeRange& z, ShapeRange& m) {
  std::vector<P> pts(n);
  for (auto& pt : pts) {
    pt.x = in.f64();
    pt.y = in.f64();
  }
  if constexpr (has_z<P>) {
    z = in.range();
    for (auto& pt : pts) pt.z = in.f64();
  }
  if constexpr (has_m<P>) {
    if (measures) {
      m.min = measure(in.f64());
      m.max = measure(in.f64());
      for (auto& pt : pts) pt.m = measure(in.f64());
    }
  }
  return pts;
}

// Splits the flat point list at the part start indices (checked to be
// non-decreasing and within the point count by the caller).
template <class P>
std::vector<std::vector<P>> split_parts(std::vector<P>&& pts, const std::vector<std::int32_t>& starts) {
  std::vector<std::vector<P>> parts;
  parts.reserve(starts.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t b = std::size_t(starts[i]);
    const std::size_t e = i + 1 < starts.size() ? std::size_t(starts[i + 1]) : pts.size();
    parts.emplace_back(pts.begin() + std::ptrdiff_t(b), pts.begin() + std::ptrdiff_t(e));
  }
  return parts;
}

template <class P>
RingKind ring_kind(const std::vector<P>& pts) {
  if (pts.size() < 2) return RingKind::Outer;
  double sum = 0.0;
  for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += (pts[i + 1].x - pts[i].x) * (pts[i + 1].y + pts[i].y);
  const double area = 0.5 * sum;
  return area < 0.0 ? RingKind::Inner : RingKind::Outer;  // NaN is not below 0
}

// Accepted content sizes (bytes, type code included) of the layouts that end
// in an optional z block and an optional measures block: `base` covers the
// type code, box, counts, part table and x, y block.
struct SizeRule {
  std::int64_t base;
  bool z;           // a z block is always present
  bool m_optional;  // a measures block may follow
};

// 0: mismatch, 1: without measures, 2: with measures.
int match_size(const SizeRule& rule, std::int64_t n, std::int64_t content) {
  std::int64_t size = rule.base + (rule.z ? 16 + 8 * n : 0);
  if (content == size) return 1;
  if (rule.m_optional && content == size + 16 + 8 * n) return 2;
  return 0;
}

}  // namespace

ShapeType shape_type_of(const ShapeRecord& record) {
  static constexpr ShapeType by_index[] = {
      ShapeType::NullShape,   ShapeType::Point,       ShapeType::PointM,   ShapeType::PointZ,     ShapeType::MultiPoint,
      ShapeType::MultiPointM, ShapeType::MultiPointZ, ShapeType::PolyLine, ShapeType::PolyLineM,  ShapeType::PolyLineZ,
      ShapeType::Polygon,     ShapeType::PolygonM,    ShapeType::PolygonZ, ShapeType::MultiPatch,
  };
  static_assert(std::size(by_index) == std::variant_size_v<ShapeRecord>);
  return by_index[record.index()];
}

std::expected<ShapefileHeader, ShapefileError> read_shapefile_header(std::span<const std::uint8_t> bytes) {
  const core::BigEndianReader big(bytes);
  const core::LittleEndianReader little(bytes);
  const std::optional<std::int32_t> code = big.at<std::int32_t>(0);
  if (!code) return fail(Kind::Io);
  if (*code != 9994) return fail(Kind::InvalidFileCode, *code);
  const std::optional<std::int32_t> type = little.at<std::int32_t>(32);
  if (!type) return fail(Kind::Io);
  ShapefileHeader h;
  h.file_length = be<std::int32_t>(bytes.data() + 24);
  h.version = le<std::int32_t>(bytes.data() + 28);
  if (!is_valid_shape_type(*type)) return fail(Kind::InvalidShapeType, *type);
  h.shape_type = ShapeType(*type);
  if (!core::in_bounds(0, header_bytes, bytes.size())) return fail(Kind::Io);
  const std::uint8_t* b = bytes.data() + 36;
  h.box_min.x = le<double>(b);
  h.box_min.y = le<double>(b + 8);
  h.box_max.x = le<double>(b + 16);
  h.box_max.y = le<double>(b + 24);
  h.box_min.z = le<double>(b + 32);
  h.box_max.z = le<double>(b + 40);
  h.box_min.m = le<double>(b + 48);
  h.box_max.m = le<double>(b + 56);
  return h;
}

namespace {

std::expected<ShapefileHeader, ShapefileError> read_header_from(std::FILE* f, std::uint64_t& pos) {
  std::uint8_t buf[header_bytes];
  const std::size_t got = std::fread(buf, 1, header_bytes, f);
  pos += got;
  return read_shapefile_header(std::span<const std::uint8_t>(buf, got));
}

std::expected<std::vector<ShapeIndexEntry>, ShapefileError> read_index(const std::filesystem::path& path) {
  auto opened = open_buffered(path);
  if (!opened) return fail(Kind::Io);
  std::FILE* f = opened->file;
  struct Closer {
    std::FILE* f;
    ~Closer() { std::fclose(f); }
  } closer{f};
  std::uint64_t pos = 0;
  auto header = read_header_from(f, pos);
  if (!header) return std::unexpected(header.error());
  const std::int64_t declared = std::int64_t(header->file_length) * 2 - std::int64_t(header_bytes);
  // A length shorter than the header itself cannot describe an index.
  if (declared < 0) return fail(Kind::Io);
  const std::uint64_t count = std::uint64_t(declared) / 8;
  // The entries must be on disk before any room is made for them.
  if (!on_disk(header_bytes, count * 8, opened->size)) return fail(Kind::Io);
  std::vector<std::uint8_t> raw(count * 8);
  if (!read_exact(f, pos, raw.data(), raw.size())) return fail(Kind::Io);
  std::vector<ShapeIndexEntry> entries(count);
  for (std::size_t i = 0; i < count; ++i) {
    entries[i].offset = be<std::int32_t>(raw.data() + 8 * i);
    entries[i].content_length = be<std::int32_t>(raw.data() + 8 * i + 4);
  }
  return entries;
}

}  // namespace

ShapefileReader::ShapefileReader(ShapefileReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)),
      file_size_(other.file_size_),
      stream_pos_(other.stream_pos_),
      header_(other.header_),
      index_(std::move(other.index_)) {}

ShapefileReader& ShapefileReader::operator=(ShapefileReader&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    file_size_ = other.file_size_;
    stream_pos_ = other.stream_pos_;
    header_ = other.header_;
    index_ = std::move(other.index_);
  }
  return *this;
}

ShapefileReader::~ShapefileReader() {
  if (file_ != nullptr) std::fclose(file_);
}

std::expected<ShapefileReader, ShapefileError> open_shapefile(const std::filesystem::path& path) {
  std::filesystem::path shx = path;
  shx.replace_extension("shx");
  auto opened = open_buffered(path);
  if (!opened) return fail(Kind::Io);
  ShapefileReader reader;
  reader.file_ = opened->file;
  reader.file_size_ = opened->size;
  std::error_code ec;
  if (std::filesystem::exists(shx, ec)) {
    auto index = read_index(shx);
    if (!index) return std::unexpected(index.error());
    reader.index_ = std::move(*index);
  }
  auto header = read_header_from(reader.file_, reader.stream_pos_);
  if (!header) return std::unexpected(header.error());
  reader.header_ = *header;
  return reader;
}

namespace {

// The geometry file as the stages of one record read it: every read moves
// the stream position on, and nothing is sized beyond what is on disk.
struct RecordFile {
  std::FILE* file;
  std::uint64_t size;
  std::uint64_t& pos;

  bool read(void* dst, std::size_t n) { return read_exact(file, pos, dst, n); }
  // `n` bytes, read in one go once they are known to be on disk.
  std::optional<std::vector<std::uint8_t>> read_on_disk(std::uint64_t n) {
    if (!on_disk(pos, n, size)) return std::nullopt;
    std::vector<std::uint8_t> bytes(n);
    if (!read(bytes.data(), bytes.size())) return std::nullopt;
    return bytes;
  }
};

// What the record header and the type code at the start of the content say.
struct RecordHead {
  ShapeType type = ShapeType::NullShape;
  std::int64_t content = 0;  // bytes, the type code included
};

std::expected<RecordHead, ShapefileError> read_record_head(RecordFile& file) {
  std::uint8_t head[12];
  if (!file.read(head, sizeof head)) return fail(Kind::Io);
  const std::int32_t length_words = be<std::int32_t>(head + 4);
  const std::int32_t type = le<std::int32_t>(head + 8);
  if (!is_valid_shape_type(type)) return fail(Kind::InvalidShapeType, type);
  // A negative length could step the position backwards and loop forever.
  if (length_words < 0) return fail(Kind::RecordSizeMismatch);
  return RecordHead{ShapeType(type), std::int64_t(length_words) * 2};
}

// The content after `consumed` bytes (type code included), once it is known
// to be on disk.
std::expected<std::vector<std::uint8_t>, ShapefileError> read_rest(RecordFile& file, const RecordHead& head,
                                                                   std::int64_t consumed) {
  auto rest = file.read_on_disk(std::uint64_t(head.content - consumed));
  if (!rest) return fail(Kind::Io);
  return std::move(*rest);
}

// The record decoded from `in`, unless the decoding read past its bytes.
std::expected<ShapeRecord, ShapefileError> unless_overrun(const Cursor& in, ShapeRecord rec) {
  if (in.overrun()) return fail(Kind::RecordSizeMismatch);
  return rec;
}

// Point records: one size per type (PointZ with or without its measure),
// then x, y and what the type adds.
std::expected<ShapeRecord, ShapefileError> read_point(RecordFile& file, const RecordHead& head) {
  const ShapeType st = head.type;
  const std::int64_t content = head.content;
  const bool ok = st == ShapeType::Point    ? content == 20
                  : st == ShapeType::PointM ? content == 28
                                            : content == 36 || content == 28;
  if (!ok) return fail(Kind::RecordSizeMismatch);
  VELMOR_TRY(rest, read_rest(file, head, 4));
  Cursor in(rest);
  const double x = in.f64(), y = in.f64();
  if (st == ShapeType::Point) return unless_overrun(in, ShapePoint{x, y});
  if (st == ShapeType::PointM) return unless_overrun(in, ShapePointM{x, y, in.f64()});
  const double z = in.f64();
  return unless_overrun(in, ShapePointZ{x, y, z, content == 36 ? in.f64() : no_data_measure});
}

// The box and counts that open every other layout; multipoints have no part
// count.
struct Counts {
  ShapeBox box;
  std::int32_t parts = 0, points = 0;
  std::int64_t bytes = 0;  // read from the file for them
};

std::expected<Counts, ShapefileError> read_counts(RecordFile& file, bool multipoint) {
  std::uint8_t raw[40];
  const std::size_t len = multipoint ? 36 : 40;
  if (!file.read(raw, len)) return fail(Kind::Io);
  Cursor in(std::span<const std::uint8_t>(raw, len));
  Counts c;
  c.box = in.box();
  c.parts = multipoint ? 0 : in.i32();
  c.points = in.i32();
  c.bytes = std::int64_t(len);
  if (c.parts < 0 || c.points < 0) return fail(Kind::RecordSizeMismatch);
  return c;
}

std::expected<std::vector<std::int32_t>, ShapefileError> read_part_starts(RecordFile& file, std::int32_t parts) {
  auto raw = file.read_on_disk(std::uint64_t(parts) * 4);
  if (!raw) return fail(Kind::Io);
  std::vector<std::int32_t> starts(static_cast<std::size_t>(parts));
  for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = le<std::int32_t>(raw->data() + 4 * i);
  return starts;
}

SizeRule size_rule(ShapeType st, const Counts& c) {
  const std::int64_t nn = c.points, pp = c.parts;
  switch (st) {
    case ShapeType::MultiPoint:
      return {40 + 16 * nn, false, false};
    case ShapeType::MultiPointM:
      return {40 + 16 * nn, false, true};
    case ShapeType::MultiPointZ:
      return {40 + 16 * nn, true, true};
    case ShapeType::PolyLine:
    case ShapeType::Polygon:
      return {44 + 4 * pp + 16 * nn, false, false};
    case ShapeType::PolyLineM:
    case ShapeType::PolygonM:
      return {44 + 4 * pp + 16 * nn, false, true};
    case ShapeType::PolyLineZ:
    case ShapeType::PolygonZ:
      return {44 + 4 * pp + 16 * nn, true, true};
    default:
      return {44 + 8 * pp + 16 * nn, true, true};  // MultiPatch
  }
}

// Part tables that step backwards or past the points describe no parts.
bool parts_in_order(const std::vector<std::int32_t>& starts, std::int32_t n) {
  for (std::size_t i = 0; i < starts.size(); ++i)
    if (starts[i] < 0 || starts[i] > n || (i > 0 && starts[i] < starts[i - 1])) return false;
  return true;
}

// The shapes of the multi-part layouts, from the content after the part table.
template <class P>
ShapeRecord multipoint_of(Cursor& in, const Counts& c, bool measures) {
  MultiPointShape<P> s;
  s.box = c.box;
  s.points = read_points<P>(in, std::size_t(c.points), measures, s.z, s.m);
  return s;
}

template <class P>
ShapeRecord polyline_of(Cursor& in, const Counts& c, const std::vector<std::int32_t>& starts, bool measures) {
  PolyLineShape<P> s;
  s.box = c.box;
  s.parts = split_parts(read_points<P>(in, std::size_t(c.points), measures, s.z, s.m), starts);
  return s;
}

template <class P>
ShapeRecord polygon_of(Cursor& in, const Counts& c, const std::vector<std::int32_t>& starts, bool measures) {
  PolygonShape<P> s;
  s.box = c.box;
  auto parts = split_parts(read_points<P>(in, std::size_t(c.points), measures, s.z, s.m), starts);
  s.rings.reserve(parts.size());
  for (auto& part : parts) {
    const RingKind kind = ring_kind(part);
    s.rings.push_back(ShapeRing<P>{kind, std::move(part)});
  }
  return s;
}

// The patch types, one per part, come before the points.
std::expected<ShapeRecord, ShapefileError> multipatch_of(Cursor& in, const Counts& c,
                                                         const std::vector<std::int32_t>& starts, bool measures) {
  std::vector<PatchType> patch_types;
  patch_types.reserve(std::size_t(c.parts));
  for (std::int32_t i = 0; i < c.parts; ++i) {
    const std::int32_t code = in.i32();
    if (code < 0 || code > 5) return fail(Kind::InvalidPatchType, code);
    patch_types.push_back(PatchType(code));
  }
  MultiPatchShape s;
  s.box = c.box;
  auto parts = split_parts(read_points<ShapePointZ>(in, std::size_t(c.points), measures, s.z, s.m), starts);
  s.patches.reserve(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) s.patches.push_back(ShapePatch{patch_types[i], std::move(parts[i])});
  return s;
}

std::expected<ShapeRecord, ShapefileError> decode_parts(ShapeType st, Cursor& in, const Counts& c,
                                                        const std::vector<std::int32_t>& starts, bool measures) {
  switch (st) {
    case ShapeType::MultiPoint:
      return multipoint_of<ShapePoint>(in, c, measures);
    case ShapeType::MultiPointM:
      return multipoint_of<ShapePointM>(in, c, measures);
    case ShapeType::MultiPointZ:
      return multipoint_of<ShapePointZ>(in, c, measures);
    case ShapeType::PolyLine:
      return polyline_of<ShapePoint>(in, c, starts, measures);
    case ShapeType::PolyLineM:
      return polyline_of<ShapePointM>(in, c, starts, measures);
    case ShapeType::PolyLineZ:
      return polyline_of<ShapePointZ>(in, c, starts, measures);
    case ShapeType::Polygon:
      return polygon_of<ShapePoint>(in, c, starts, measures);
    case ShapeType::PolygonM:
      return polygon_of<ShapePointM>(in, c, starts, measures);
    case ShapeType::PolygonZ:
      return polygon_of<ShapePointZ>(in, c, starts, measures);
    default:
      return multipatch_of(in, c, starts, measures);
  }
}

// Every layout but the null shape and points: box and counts, part table,
// the size check against the counts, then the rest of the content.
std::expected<ShapeRecord, ShapefileError> read_parts(RecordFile& file, const RecordHead& head) {
  const ShapeType st = head.type;
  const bool multipoint = st == ShapeType::MultiPoint || st == ShapeType::MultiPointM || st == ShapeType::MultiPointZ;
  VELMOR_TRY(counts, read_counts(file, multipoint));
  std::int64_t consumed = 4 + counts.bytes;
  std::vector<std::int32_t> starts;
  if (!multipoint) {
    VELMOR_TRY_ASSIGN(starts, read_part_starts(file, counts.parts));
    consumed += 4 * std::int64_t(counts.parts);
  }
  const int layout = match_size(size_rule(st, counts), counts.points, head.content);
  if (layout == 0) return fail(Kind::RecordSizeMismatch);
  if (!parts_in_order(starts, counts.points)) return fail(Kind::RecordSizeMismatch);
  VELMOR_TRY(rest, read_rest(file, head, consumed));
  Cursor in(rest);
  VELMOR_TRY(rec, decode_parts(st, in, counts, starts, layout == 2));
  return unless_overrun(in, std::move(rec));
}

std::expected<ShapeRecord, ShapefileError> read_content(RecordFile& file, const RecordHead& head) {
  switch (head.type) {
    case ShapeType::NullShape:
      return NullShapeRecord{};
    case ShapeType::Point:
    case ShapeType::PointM:
    case ShapeType::PointZ:
      return read_point(file, head);
    default:
      return read_parts(file, head);
  }
}

}  // namespace

ShapePass::ShapePass(ShapefileReader& reader)
    : reader_(&reader), end_(std::uint64_t(std::uint32_t(reader.header().file_length)) * 2) {}

std::expected<bool, ShapefileError> ShapePass::locate() {
  ShapefileReader& r = *reader_;
  if (position_ >= end_) return false;
  if (r.index_) {
    if (next_entry_ >= r.index_->size()) return false;
    const ShapeIndexEntry entry = (*r.index_)[next_entry_++];
    if (entry.offset < 0) return fail(Kind::Io);
    position_ = std::uint64_t(entry.offset) * 2;
  }
  // Records are read where the position says: after a seek, and after a
  // record whose content was longer than its type reads (null shapes).
  if (r.stream_pos_ != position_) {
    if (position_ > r.file_size_ || ::fseeko(r.file_, off_t(position_), SEEK_SET) != 0) return fail(Kind::Io);
    r.stream_pos_ = position_;
  }
  return true;
}

std::expected<std::optional<ShapeRecord>, ShapefileError> ShapePass::next() {
  VELMOR_TRY(found, locate());
  if (!found) return std::nullopt;
  RecordFile file{reader_->file_, reader_->file_size_, reader_->stream_pos_};
  VELMOR_TRY(head, read_record_head(file));
  VELMOR_TRY(rec, read_content(file, head));
  position_ += 8 + std::uint64_t(head.content);
  return std::optional<ShapeRecord>(std::move(rec));
}

namespace {

ShapeLine to_xy(const std::vector<ShapePoint>& pts) {
  ShapeLine line;
  line.reserve(pts.size());
  for (const auto& pt : pts) line.emplace_back(pt.x, pt.y);
  return line;
}

// One pass over the file, handing every record to `take`; the first record
// error fails the whole file.
template <class T, class Take>
std::expected<std::vector<T>, ShapefileError> collect(const std::filesystem::path& path, Take take) {
  auto reader = open_shapefile(path);
  if (!reader) return std::unexpected(reader.error());
  ShapePass pass(*reader);
  std::vector<T> out;
  for (;;) {
    auto rec = pass.next();
    if (!rec) return std::unexpected(rec.error());
    if (!*rec) return out;
    take(**rec, out);
  }
}

}  // namespace

std::expected<std::vector<ShapeLine>, ShapefileError> load_shapefile_polylines(const std::filesystem::path& path) {
  return collect<ShapeLine>(path, [](const ShapeRecord& rec, std::vector<ShapeLine>& out) {
    auto keep = [&](const std::vector<ShapePoint>& pts) {
      if (pts.size() >= 2) out.push_back(to_xy(pts));
    };
    if (const auto* line = std::get_if<PolyLineShape<ShapePoint>>(&rec)) {
      for (const auto& part : line->parts) keep(part);
    } else if (const auto* poly = std::get_if<PolygonShape<ShapePoint>>(&rec)) {
      for (const auto& ring : poly->rings) keep(ring.points);
    }
  });
}

std::expected<std::vector<ShapeRings>, ShapefileError> load_shapefile_polygons(const std::filesystem::path& path) {
  return collect<ShapeRings>(path, [](const ShapeRecord& rec, std::vector<ShapeRings>& out) {
    const auto* poly = std::get_if<PolygonShape<ShapePoint>>(&rec);
    if (poly == nullptr) return;
    ShapeRings rings;
    for (const auto& ring : poly->rings)
      if (ring.points.size() >= 3) rings.push_back(to_xy(ring.points));
    if (!rings.empty()) out.push_back(std::move(rings));
  });
}

}  // namespace velmor::render
