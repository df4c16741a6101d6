#pragma once
// A dataset handle: the messages of its object header that describe the data (dataspace,
// datatype, layout, filter pipeline, fill value), its attribute messages, and the shared caches
// the read paths fill. Opening reads the object header only; chunk locations and data are read
// on demand and cached in the handle, which every copy shares.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velmor/hdf5/file/chunk_cache.hpp"
#include "velmor/hdf5/file/file.hpp"
#include "velmor/hdf5/messages/header_messages.hpp"

namespace velmor::hdf5 {

// One link of a group as the group listing gives it: its name and the object header address of
// its target (for a soft link, the address it resolves to).
struct LinkEntry {
  std::string name;
  std::uint64_t address = 0;
  bool operator==(const LinkEntry&) const = default;
};

using SharedBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Everything of a dataset but the file handle. The file's cache of datasets opened by path
// holds this part, so that a cached dataset does not keep its own file open.
struct DatasetInfo {
  std::string name;  // the link name it was opened under, not a path
  Dataspace dataspace;
  // Compact and dense, in the order collect_attribute_messages gives them.
  std::vector<AttributeMessage> attribute_messages;
  // Absent without a filter pipeline message; an empty pipeline is not the same.
  std::optional<std::vector<Filter>> filters;
  // A chunked layout holds exactly one chunk dimension per dataset dimension, none of them 0.
  DataLayout layout;
  // Present only with fill bytes.
  std::optional<FillValue> fill_value;
  Datatype datatype;
  std::uint64_t address = 0;  // of the object header
  // The header lists external data files. Such data is never read (its reads fail), and no
  // file the list names is opened.
  bool external_storage = false;

  // Shared by every copy.
  std::shared_ptr<ChunkCache> chunk_cache;  // the file's
  std::shared_ptr<const FilterRegistry> filter_registry;
  std::shared_ptr<ChunkLocationCache> location_cache;
  // Every chunk location, once a whole-dataset listing succeeded.
  std::shared_ptr<OnceCell<std::vector<ChunkLocation>>> all_locations;
  // The whole stored data of a chunked dataset of at most kAssembledBytesLimit bytes whose
  // chunks are all stored, once a whole read assembled it.
  std::shared_ptr<OnceCell<std::vector<std::uint8_t>>> raw_data_cache;
};

inline constexpr std::uint64_t kAssembledBytesLimit = 32ull << 20;

struct Dataset : DatasetInfo {
  Hdf5File file;
};

// The dataset whose object header the link leads to, or nothing when none can be opened there:
// the header cannot be read, its dense attributes cannot be opened, it lacks a dataspace,
// datatype or layout message, or its chunk dimensions are not one non-zero value per
// dimension. Nothing of the data is read.
std::optional<Dataset> open_dataset(const Hdf5File& file, const LinkEntry& link);

// The same from a message list already read (the last dataspace, datatype, fill value, layout
// and filter pipeline message count), with the attribute messages collected from it.
std::optional<Dataset> dataset_from_messages(const Hdf5File& file, const LinkEntry& link,
                                             const std::vector<HeaderMessage>& messages,
                                             std::vector<AttributeMessage> attribute_messages);

// True when the address is the undefined address of the file's size of offsets (2, 4 or 8
// bytes; with any other size no address is undefined).
bool is_undefined_address(const Hdf5File& file, std::uint64_t address);

}  // namespace velmor::hdf5
