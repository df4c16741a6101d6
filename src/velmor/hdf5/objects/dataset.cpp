/*
 * Assembles a Dataset handle from the messages of an object header. open_dataset gets the header
 * through the file's cache, collects the attribute messages and hands both to
 * dataset_from_messages, which picks the describing messages, settles the chunk dimensions and
 * attaches the caches. Both return nullopt instead of an error, so the cause of a failed open does
 * not reach the caller.
 */
#include "velmor/hdf5/objects/dataset.hpp"

#include "velmor/hdf5/dense_storage.hpp"
#include "velmor/hdf5/object_header.hpp"
#include "velmor/hdf5/superblock.hpp"

namespace velmor::hdf5 {
namespace {

// Layouts of versions 4 and 5 list the element size after the chunk dimensions; a chunked
// layout is then kept with exactly one non-zero chunk dimension per dataset dimension, which
// every chunk index walk and chunk copy relies on.
bool settle_chunk_dims(DataLayout& layout, std::size_t rank) {
  auto* chunked = std::get_if<DataLayout::Chunked>(&layout.value);
  if (!chunked) return true;
  // With rank 2, dims {10, 20, 8} become {10, 20} and the 8 becomes the element size, unless one
  // was already set. Dims of exactly the rank pass through unchanged.
  if (chunked->dims.size() == rank + 1) {
    const std::uint32_t element_size = chunked->dims.back();
    chunked->dims.pop_back();
    if (chunked->element_size == 0) chunked->element_size = element_size;
  }
  if (chunked->dims.size() != rank) return false;
  for (std::uint32_t d : chunked->dims) {
    if (d == 0) return false;
  }
  return true;
}

}  // namespace

bool is_undefined_address(const Hdf5File& file, std::uint64_t address) {
  const std::uint8_t so = file.size_of_offsets();
  return (so == 2 || so == 4 || so == 8) && address == undefined_address(so);
}

std::optional<Dataset> dataset_from_messages(const Hdf5File& file, const LinkEntry& link,
                                             const std::vector<HeaderMessage>& messages,
                                             std::vector<AttributeMessage> attribute_messages) {
  const Dataspace* dataspace = nullptr;
  const Datatype* datatype = nullptr;
  const FillValue* fill = nullptr;
  const DataLayout* layout = nullptr;
  const FilterPipeline* pipeline = nullptr;
  bool out_external = false;
  // The pointers refer into messages and each match overwrites the one before, so the last of a
  // kind wins. What is kept gets copied into out before returning.
  for (const HeaderMessage& m : messages) {
    if (const auto* v = m.get_if<Dataspace>()) dataspace = v;
    if (const auto* v = m.get_if<DatatypeMessage>()) datatype = &v->datatype;
    if (const auto* v = m.get_if<FillValue>()) fill = v;
    if (const auto* v = m.get_if<DataLayout>()) layout = v;
    if (const auto* v = m.get_if<FilterPipeline>()) pipeline = v;
    if (m.get_if<ExternalFileList>()) out_external = true;
  }
  if (!dataspace || !datatype || !layout) return std::nullopt;
  Dataset out{DatasetInfo{}, file};
  out.name = link.name;
  out.address = link.address;
  out.dataspace = *dataspace;
  out.datatype = *datatype;
  out.layout = *layout;
  out.external_storage = out_external;
  // Works on the copy in out; the layout message in the caller's list stays as it was read.
  if (!settle_chunk_dims(out.layout, out.dataspace.dims.size())) return std::nullopt;
  if (pipeline) out.filters = pipeline->filters;
  out.attribute_messages = std::move(attribute_messages);
  // A fill value message without a value counts as none, so the attribute is still tried.
  if (fill && fill->value) {
    out.fill_value = *fill;
  } else {
    // Files written through netCDF keep the fill value as an attribute.
    for (const AttributeMessage& a : out.attribute_messages) {
      if (a.name == "_FillValue" && dataspace_element_count(a.dataspace) == std::uint64_t{1}) {
        out.fill_value = FillValue{a.data, !a.data.empty(), 0};
        break;
      }
    }
  }
  // These two come from the file, while the three below are made anew for each open. Two handles
  // therefore share chunk locations and assembled data only when they are copies of the same
  // opened dataset.
  out.chunk_cache = file.shared_chunk_cache();
  out.filter_registry = file.shared_filter_registry();
  out.location_cache = std::make_shared<ChunkLocationCache>();
  out.all_locations = std::make_shared<OnceCell<std::vector<ChunkLocation>>>();
  out.raw_data_cache = std::make_shared<OnceCell<std::vector<std::uint8_t>>>();
  return out;
}

std::optional<Dataset> open_dataset(const Hdf5File& file, const LinkEntry& link) {
  auto header = cached_object_header(file, link.address);
  if (!header) return std::nullopt;
  auto attributes = collect_attribute_messages((*header)->messages, file.storage(), file.size_of_offsets(),
                                               file.size_of_lengths(), &file.huge_object_indexes());
  if (!attributes) return std::nullopt;
  return dataset_from_messages(file, link, (*header)->messages, std::move(*attributes));
}

}  // namespace velmor::hdf5
