/*
 * Decodes shapefiles from disk into typed records and, on top of that, into plain lists of x, y
 * lines. open_shapefile reads the header and, where a sibling .shx file exists, its index; the
 * reader then owns the stdio handle and tracks where the stream stands. ShapePass delivers one
 * record at a time, going by the index or else by the records' own lengths, and seeks only when
 * the stream is elsewhere. Sizes found in the data are compared with the bytes on disk before
 * buffers are made for them. The two loaders run a pass to its end and give up at the first error.
 */
#include "velmor/render/shapefile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>
#include <type_traits>

#include <sys/stat.h>

namespace velmor::render {
namespace {

using Error = ShapefileError;
using Kind = ShapefileError::Kind;

constexpr std::size_t header_bytes = 100;
constexpr std::size_t read_buffer_bytes = 8192;

std::unexpected<Error> fail(Kind kind, std::int32_t code = 0) { return std::unexpected(Error(kind, code)); }

std::int32_t be_i32(const std::uint8_t* p) {
    return std::int32_t((std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
                        std::uint32_t(p[3]));
}
std::int32_t le_i32(const std::uint8_t* p) {
    return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                        (std::uint32_t(p[3]) << 24));
}
double le_f64(const std::uint8_t* p) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
    return std::bit_cast<double>(bits);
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
    struct stat st{};
    // The size comes from the open handle, so it belongs to the file that will be read. Only
    // regular files pass, because later checks rely on that size, and the buffer has to be set
    // before the first read. On success the caller must close the handle.
    if (::fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || std::setvbuf(f, nullptr, _IOFBF, read_buffer_bytes) != 0) {
        std::fclose(f);
        return std::nullopt;
    }
    return OpenedFile{f, std::uint64_t(st.st_size)};
}

bool read_exact(std::FILE* f, std::uint64_t& pos, void* dst, std::size_t n) {
    // An empty vector may hand over a null pointer, so a request for zero bytes does not reach
    // fread.
    if (n == 0) return true;
    const std::size_t got = std::fread(dst, 1, n, f);
    // A short read still moves pos by what arrived, which keeps it in step with the stream.
    pos += got;
    return got == n;
}

// Measures at or below the no-data value, NaN included, read as no data.
double measure(double v) { return v > no_data_measure ? v : no_data_measure; }

// Decoding of one record's content once its size has been checked and its
// remaining bytes are in memory.
struct Bytes {
    // No end is kept here, so the caller must have checked that the buffer covers the reads. Each
    // call moves p, which makes the order of calls the order of fields in the file.
    const std::uint8_t* p;
    double f64() {
        const double v = le_f64(p);
        p += 8;
        return v;
    }
    std::int32_t i32() {
        const std::int32_t v = le_i32(p);
        p += 4;
        return v;
    }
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
};

template <class P>
constexpr bool has_z = std::is_same_v<P, ShapePointZ>;
template <class P>
constexpr bool has_m = !std::is_same_v<P, ShapePoint>;

// The x, y block, then the z block and the measures where the layout holds
// them, into one flat list of points.
template <class P>
std::vector<P> read_points(Bytes& in, std::size_t n, bool measures, ShapeRange& z, ShapeRange& m) {
    // Values are stored block by block, not point by point: two points with everything lie as x y
    // x y, z range, z z, m range, m m. Without measures, m and the points' own m keep the values
    // they were constructed with.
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
    // Starts {0, 4} with seven points give the runs [0, 4) and [4, 7). Two equal starts give an
    // empty part, and an empty table gives no parts, whatever points there are.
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
    // The sum is positive for a clockwise ring: (0,0) (0,1) (1,1) (1,0) (0,0) adds 0 + 2 + 0 + 0,
    // an area of 1, so Outer. No closing edge is added; the last point is expected to repeat the
    // first.
    double sum = 0.0;
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) sum += (pts[i + 1].x - pts[i].x) * (pts[i + 1].y + pts[i].y);
    const double area = 0.5 * sum;
    return area < 0.0 ? RingKind::Inner : RingKind::Outer; // NaN is not below 0
}

// Accepted content sizes (bytes, type code included) of the layouts that end
// in an optional z block and an optional measures block: `base` covers the
// type code, box, counts, part table and x, y block.
struct SizeRule {
    std::int64_t base;
    bool z;            // a z block is always present
    bool m_optional;   // a measures block may follow
};

// 0: mismatch, 1: without measures, 2: with measures.
int match_size(const SizeRule& rule, std::int64_t n, std::int64_t content) {
    // One part and two points make a base of 44 + 4 + 32 = 80. A PolyLineM may then hold 80 bytes,
    // or 112 with measures, while a PolyLineZ needs 112 without them and 144 with them, so a
    // length means nothing without the type.
    std::int64_t size = rule.base + (rule.z ? 16 + 8 * n : 0);
    if (content == size) return 1;
    if (rule.m_optional && content == size + 16 + 8 * n) return 2;
    return 0;
}

} // namespace

ShapeType shape_type_of(const ShapeRecord& record) {
    // The order has to follow the alternatives of ShapeRecord, as the variant's index picks the
    // entry; the assertion below catches a changed count but not a changed order.
    static constexpr ShapeType by_index[] = {
        ShapeType::NullShape,  ShapeType::Point,       ShapeType::PointM,    ShapeType::PointZ,
        ShapeType::MultiPoint, ShapeType::MultiPointM, ShapeType::MultiPointZ, ShapeType::PolyLine,
        ShapeType::PolyLineM,  ShapeType::PolyLineZ,   ShapeType::Polygon,   ShapeType::PolygonM,
        ShapeType::PolygonZ,   ShapeType::MultiPatch,
    };
    static_assert(std::size(by_index) == std::variant_size_v<ShapeRecord>);
    return by_index[record.index()];
}

std::expected<ShapefileHeader, ShapefileError> read_shapefile_header(std::span<const std::uint8_t> bytes) {
    // The size is checked in stages, so a short input with a wrong code is still reported as
    // InvalidFileCode, and Io is left for input that ends too early.
    if (bytes.size() < 4) return fail(Kind::Io);
    const std::int32_t code = be_i32(bytes.data());
    if (code != 9994) return fail(Kind::InvalidFileCode, code);
    if (bytes.size() < 36) return fail(Kind::Io);
    ShapefileHeader h;
    h.file_length = be_i32(bytes.data() + 24);
    h.version = le_i32(bytes.data() + 28);
    const std::int32_t type = le_i32(bytes.data() + 32);
    if (!is_valid_shape_type(type)) return fail(Kind::InvalidShapeType, type);
    h.shape_type = ShapeType(type);
    if (bytes.size() < header_bytes) return fail(Kind::Io);
    const std::uint8_t* b = bytes.data() + 36;
    h.box_min.x = le_f64(b);
    h.box_min.y = le_f64(b + 8);
    h.box_max.x = le_f64(b + 16);
    h.box_max.y = le_f64(b + 24);
    // From here the file holds min and max side by side, for z and then for m, unlike the x, y
    // corners before.
    h.box_min.z = le_f64(b + 32);
    h.box_max.z = le_f64(b + 40);
    h.box_min.m = le_f64(b + 48);
    h.box_max.m = le_f64(b + 56);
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
    // Header lengths count 16-bit words and include the header itself: 58 words are 116 bytes,
    // which leaves 16 for two entries of 8.
    const std::int64_t declared = std::int64_t(header->file_length) * 2 - std::int64_t(header_bytes);
    // A length shorter than the header itself cannot describe an index.
    if (declared < 0) return fail(Kind::Io);
    const std::uint64_t count = std::uint64_t(declared) / 8;
    // The entries must be on disk before any room is made for them.
    if (count > (opened->size - std::min<std::uint64_t>(opened->size, header_bytes)) / 8) return fail(Kind::Io);
    std::vector<std::uint8_t> raw(count * 8);
    if (!read_exact(f, pos, raw.data(), raw.size())) return fail(Kind::Io);
    std::vector<ShapeIndexEntry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].offset = be_i32(raw.data() + 8 * i);
        entries[i].content_length = be_i32(raw.data() + 8 * i + 4);
    }
    return entries;
}

} // namespace

// The source's handle becomes null, so just one of the two destructors closes the file.
ShapefileReader::ShapefileReader(ShapefileReader&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), file_size_(other.file_size_), stream_pos_(other.stream_pos_),
      header_(other.header_), index_(std::move(other.index_)) {}

ShapefileReader& ShapefileReader::operator=(ShapefileReader&& other) noexcept {
    // Without this test, moving a reader onto itself would close the file and keep the dead
    // handle.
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
    // From here the reader owns the handle, so the error returns below close it through the
    // destructor.
    reader.file_ = opened->file;
    reader.file_size_ = opened->size;
    std::error_code ec;
    // A failed lookup counts as no index, and the pass then walks by record lengths. An index that
    // exists but cannot be read fails the whole open.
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

// The pass keeps a pointer, so the reader must stay alive and in place while it runs. Taking the
// length as unsigned before doubling keeps a negative one from being sign-extended: -1 gives an
// end of 8589934590.
ShapePass::ShapePass(ShapefileReader& reader)
    : reader_(&reader), end_(std::uint64_t(std::uint32_t(reader.header().file_length)) * 2) {}

// Gives a record, nullopt at the end, or an error. Without an index, a call after an error tries
// the same record again, because position_ then moves only in finish; with an index, next_entry_
// has already gone on.
std::expected<std::optional<ShapeRecord>, ShapefileError> ShapePass::next() {
    ShapefileReader& r = *reader_;
    if (position_ >= end_) return std::nullopt;
    if (r.index_) {
        if (next_entry_ >= r.index_->size()) return std::nullopt;
        const ShapeIndexEntry entry = (*r.index_)[next_entry_++];
        if (entry.offset < 0) return fail(Kind::Io);
        // Offsets count 16-bit words too: 50 means byte 100, the first one behind the header.
        position_ = std::uint64_t(entry.offset) * 2;
    }
    // Records are read where the position says: after a seek, and after a
    // record whose content was longer than its type reads (null shapes).
    if (r.stream_pos_ != position_) {
        if (position_ > r.file_size_ || ::fseeko(r.file_, off_t(position_), SEEK_SET) != 0) return fail(Kind::Io);
        r.stream_pos_ = position_;
    }
    std::uint64_t& pos = r.stream_pos_;
    // The twelve bytes are the record number, which is skipped, the length in words and the type
    // code. That length covers the type code but not the eight bytes before it.
    std::uint8_t head[12];
    if (!read_exact(r.file_, pos, head, sizeof head)) return fail(Kind::Io);
    const std::int32_t length_words = be_i32(head + 4);
    const std::int32_t type = le_i32(head + 8);
    if (!is_valid_shape_type(type)) return fail(Kind::InvalidShapeType, type);
    // A negative length could step the position backwards and loop forever.
    if (length_words < 0) return fail(Kind::RecordSizeMismatch);
    const std::int64_t content = std::int64_t(length_words) * 2;

    // The rest of the content after `consumed` bytes (type code included),
    // read in one go once it is known to be on disk.
    std::vector<std::uint8_t> rest;
    auto load_rest = [&](std::int64_t consumed) -> bool {
        // The caller must know that content is at least consumed, or the subtraction would wrap.
        // The comparison with what is left on disk comes before the resize, so a false length
        // costs no memory.
        const std::uint64_t need = std::uint64_t(content - consumed);
        if (need > r.file_size_ - std::min(pos, r.file_size_)) return false;
        rest.resize(need);
        return read_exact(r.file_, pos, rest.data(), rest.size());
    };
    auto finish = [&](ShapeRecord rec) -> std::expected<std::optional<ShapeRecord>, ShapefileError> {
        // Steps by the declared content, not by what was read: a null shape of 4 bytes moves on by
        // 12. At least 8 are added, so a walk without an index goes forward with each record.
        position_ += 8 + std::uint64_t(content);
        return std::optional<ShapeRecord>(std::move(rec));
    };

    const ShapeType st = ShapeType(type);
    switch (st) {
    case ShapeType::NullShape: return finish(NullShapeRecord{});
    case ShapeType::Point:
    case ShapeType::PointM:
    case ShapeType::PointZ: {
        // The type code takes 4 bytes and each value 8: 20 for x and y, 28 with m, 36 with z and
        // m. A PointZ of 28 bytes has no measure and gets no_data_measure.
        const bool ok = st == ShapeType::Point    ? content == 20
                        : st == ShapeType::PointM ? content == 28
                                                  : content == 36 || content == 28;
        if (!ok) return fail(Kind::RecordSizeMismatch);
        if (!load_rest(4)) return fail(Kind::Io);
        Bytes in{rest.data()};
        const double x = in.f64(), y = in.f64();
        if (st == ShapeType::Point) return finish(ShapePoint{x, y});
        if (st == ShapeType::PointM) return finish(ShapePointM{x, y, in.f64()});
        const double z = in.f64();
        return finish(ShapePointZ{x, y, z, content == 36 ? in.f64() : no_data_measure});
    }
    default: break;
    }

    const bool multipoint =
        st == ShapeType::MultiPoint || st == ShapeType::MultiPointM || st == ShapeType::MultiPointZ;
    const bool patch = st == ShapeType::MultiPatch;
    // Box and counts.
    std::uint8_t counts[40];
    const std::size_t counts_len = multipoint ? 36 : 40;
    if (!read_exact(r.file_, pos, counts, counts_len)) return fail(Kind::Io);
    Bytes cin{counts};
    const ShapeBox box = cin.box();
    const std::int32_t p = multipoint ? 0 : cin.i32();
    const std::int32_t n = cin.i32();
    if (p < 0 || n < 0) return fail(Kind::RecordSizeMismatch);
    std::int64_t consumed = 4 + std::int64_t(counts_len);
    std::vector<std::int32_t> starts;
    if (!multipoint) {
        const std::uint64_t table = std::uint64_t(p) * 4;
        if (table > r.file_size_ - std::min(pos, r.file_size_)) return fail(Kind::Io);
        std::vector<std::uint8_t> raw(table);
        if (!read_exact(r.file_, pos, raw.data(), raw.size())) return fail(Kind::Io);
        starts.resize(std::size_t(p));
        for (std::size_t i = 0; i < starts.size(); ++i) starts[i] = le_i32(raw.data() + 4 * i);
        consumed += std::int64_t(table);
    }

    // 64 bits keep the products below from overflowing: 200 million points at 16 bytes each
    // already exceed a signed 32-bit integer.
    const std::int64_t nn = n, pp = p;
    SizeRule rule{};
    switch (st) {
    case ShapeType::MultiPoint: rule = {40 + 16 * nn, false, false}; break;
    case ShapeType::MultiPointM: rule = {40 + 16 * nn, false, true}; break;
    case ShapeType::MultiPointZ: rule = {40 + 16 * nn, true, true}; break;
    case ShapeType::PolyLine:
    case ShapeType::Polygon: rule = {44 + 4 * pp + 16 * nn, false, false}; break;
    case ShapeType::PolyLineM:
    case ShapeType::PolygonM: rule = {44 + 4 * pp + 16 * nn, false, true}; break;
    case ShapeType::PolyLineZ:
    case ShapeType::PolygonZ: rule = {44 + 4 * pp + 16 * nn, true, true}; break;
    // Each part takes eight bytes, four for its start index and four for its patch type.
    default: rule = {44 + 8 * pp + 16 * nn, true, true}; break; // MultiPatch
    }
    const int layout = match_size(rule, nn, content);
    // Passing this test also means that content covers the bytes consumed so far, as load_rest
    // requires.
    if (layout == 0) return fail(Kind::RecordSizeMismatch);
    const bool measures = layout == 2;
    // Part tables that step backwards or past the points describe no parts.
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (starts[i] < 0 || starts[i] > n || (i > 0 && starts[i] < starts[i - 1]))
            return fail(Kind::RecordSizeMismatch);
    if (!load_rest(consumed)) return fail(Kind::Io);
    Bytes in{rest.data()};

    // Patch types lie between the part table and the points, so they have to be taken from `in`
    // before read_points runs.
    std::vector<PatchType> patch_types;
    if (patch) {
        patch_types.reserve(std::size_t(p));
        for (std::int32_t i = 0; i < p; ++i) {
            const std::int32_t code = in.i32();
            if (code < 0 || code > 5) return fail(Kind::InvalidPatchType, code);
            patch_types.push_back(PatchType(code));
        }
    }

    // The tag argument only selects P. The three lambdas share the cursor `in`, so a record can go
    // through just one of them, once.
    auto multi = [&]<class P>(std::type_identity<P>) -> ShapeRecord {
        MultiPointShape<P> s;
        s.box = box;
        s.points = read_points<P>(in, std::size_t(n), measures, s.z, s.m);
        return s;
    };
    auto lines = [&]<class P>(std::type_identity<P>) -> ShapeRecord {
        PolyLineShape<P> s;
        s.box = box;
        s.parts = split_parts(read_points<P>(in, std::size_t(n), measures, s.z, s.m), starts);
        return s;
    };
    auto polygon = [&]<class P>(std::type_identity<P>) -> ShapeRecord {
        PolygonShape<P> s;
        s.box = box;
        auto parts = split_parts(read_points<P>(in, std::size_t(n), measures, s.z, s.m), starts);
        s.rings.reserve(parts.size());
        for (auto& part : parts) {
            const RingKind kind = ring_kind(part);
            s.rings.push_back(ShapeRing<P>{kind, std::move(part)});
        }
        return s;
    };

    switch (st) {
    case ShapeType::MultiPoint: return finish(multi(std::type_identity<ShapePoint>{}));
    case ShapeType::MultiPointM: return finish(multi(std::type_identity<ShapePointM>{}));
    case ShapeType::MultiPointZ: return finish(multi(std::type_identity<ShapePointZ>{}));
    case ShapeType::PolyLine: return finish(lines(std::type_identity<ShapePoint>{}));
    case ShapeType::PolyLineM: return finish(lines(std::type_identity<ShapePointM>{}));
    case ShapeType::PolyLineZ: return finish(lines(std::type_identity<ShapePointZ>{}));
    case ShapeType::Polygon: return finish(polygon(std::type_identity<ShapePoint>{}));
    case ShapeType::PolygonM: return finish(polygon(std::type_identity<ShapePointM>{}));
    case ShapeType::PolygonZ: return finish(polygon(std::type_identity<ShapePointZ>{}));
    default: break;
    }
    // Only MultiPatch gets this far. Both parts and patch_types have p entries, so one index
    // serves the two.
    MultiPatchShape s;
    s.box = box;
    auto parts = split_parts(read_points<ShapePointZ>(in, std::size_t(n), measures, s.z, s.m), starts);
    s.patches.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) s.patches.push_back(ShapePatch{patch_types[i], std::move(parts[i])});
    return finish(std::move(s));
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
        // An error discards what was gathered so far; the caller gets the whole file or nothing.
        if (!rec) return std::unexpected(rec.error());
        if (!*rec) return out;
        take(**rec, out);
    }
}

} // namespace

std::expected<std::vector<ShapeLine>, ShapefileError> load_shapefile_polylines(const std::filesystem::path& path) {
    // Only the plain x, y layouts are kept; records with z or measures are skipped without an
    // error. Polygon rings, inner ones included, become lines as well, and runs under two points
    // are dropped because they have no segment.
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
    // A polygon record gives at most one entry, with outer and inner rings together in file order
    // and without their kind. Rings under three points enclose nothing, and a record left with no
    // rings adds no entry.
    return collect<ShapeRings>(path, [](const ShapeRecord& rec, std::vector<ShapeRings>& out) {
        const auto* poly = std::get_if<PolygonShape<ShapePoint>>(&rec);
        if (poly == nullptr) return;
        ShapeRings rings;
        for (const auto& ring : poly->rings)
            if (ring.points.size() >= 3) rings.push_back(to_xy(ring.points));
        if (!rings.empty()) out.push_back(std::move(rings));
    });
}

} // namespace velmor::render
