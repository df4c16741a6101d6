/*
 * Walks the group tree: lists a group's links, follows soft links and opens child groups and
 * datasets by name or path. The work sits in Resolver, where listing and soft-link resolution call
 * each other: a listing resolves its soft links at its own depth, and a resolution lists groups
 * one level deeper, until kMaxSoftLinkDepth stops it. A public function that needs a Resolver
 * creates its own, so the kept answers live no longer than that call. Objects are told apart by
 * their header messages, with is_named_datatype asked before classify_object.
 */
#include "velmor/hdf5/objects/group.hpp"

#include <fmt/format.h>

#include <map>
#include <set>
#include <string_view>
#include <tuple>

#include "velmor/core/try.hpp"
#include "velmor/hdf5/dense_storage.hpp"
#include "velmor/hdf5/object_header.hpp"

namespace velmor::hdf5 {
namespace {

using Kind = Hdf5Error::Kind;
using Links = std::expected<std::vector<LinkEntry>, Hdf5Error>;

// "/a//b/" gives "a" and "b": empty parts vanish, while "." and ".." are kept as ordinary names.
// The parts are views, so the text behind path must outlive them.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    // Without another slash, npos becomes the path's end; the last part is taken and at then moves
    // past the size, which ends the loop.
    const std::size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The root address travels along so that an absolute soft link met further down can start from the
// root.
Group group_at(const Group& from, std::string name, std::uint64_t address) {
  return Group{std::move(name), from.file, address, from.root_address};
}

// The link listings and soft-link resolutions of one public call. Every listing resolves the
// soft links of its group and every resolution lists groups again, one level deeper; keeping
// each answer per depth makes a group whose soft links lead back to it cost work in proportion
// to its links and the depth limit, not the links raised to the depth limit.
class Resolver {
 public:
  // The depth belongs in the key: near the limit, soft links drop out of a listing that would
  // resolve at depth 0, so an answer for one depth does not hold for another. Errors are kept as
  // well. Storing the answer only after the walk is enough even for a cycle, since the recursion
  // comes back with a greater depth.
  Links list(const Group& group, std::uint32_t depth) {
    const auto key = std::make_pair(group.address, depth);
    if (auto it = listings_.find(key); it != listings_.end()) return it->second;
    Links links = list_uncached(group, depth);
    listings_.insert_or_assign(key, links);
    return links;
  }

  std::expected<std::uint64_t, Hdf5Error> resolve(const Group& group, std::string_view target, std::uint32_t depth) {
    auto key = std::make_tuple(group.address, std::string(target), depth);
    if (auto it = resolutions_.find(key); it != resolutions_.end()) return it->second;
    auto address = resolve_uncached(group, target, depth);
    resolutions_.insert_or_assign(std::move(key), address);
    return address;
  }

  std::expected<Group, Hdf5Error> child_group(const Group& group, std::string_view name, std::uint32_t depth) {
    VELMOR_TRY(links, list(group, depth));
    for (const LinkEntry& link : links) {
      if (link.name != name) continue;
      // Has to come before classify_object, which answers true for a header with neither layout
      // nor link messages, a named datatype among them.
      VELMOR_TRY(named_datatype, is_named_datatype(group.file, link.address));
      if (named_datatype) return std::unexpected(Hdf5Error::of(Kind::GroupNotFound, std::string(name)));
      VELMOR_TRY(is_group, classify_object(group.file, link.address));
      if (!is_group) {
        return std::unexpected(Hdf5Error::of(Kind::GroupNotFound, fmt::format("'{}' is a dataset, not a group", name)));
      }
      return group_at(group, link.name, link.address);
    }
    return std::unexpected(Hdf5Error::of(Kind::GroupNotFound, std::string(name)));
  }

  std::expected<Dataset, Hdf5Error> child_dataset(const Group& group, std::string_view name) {
    VELMOR_TRY(links, list(group, 0));
    for (const LinkEntry& link : links) {
      if (link.name != name) continue;
      // The first link of that name decides. If no dataset opens there, for instance because it
      // leads to a group, the search stops with the same DatasetNotFound as for a missing name.
      if (auto dataset = open_dataset(group.file, link)) return std::move(*dataset);
      break;
    }
    return std::unexpected(Hdf5Error::of(Kind::DatasetNotFound, std::string(name)));
  }

 private:
  Links list_uncached(const Group& group, std::uint32_t depth) {
    const Hdf5File& file = group.file;
    const std::uint8_t so = file.size_of_offsets();
    const std::uint8_t sl = file.size_of_lengths();
    VELMOR_TRY(header, cached_object_header(file, group.address));
    const SymbolTableMessage* table = nullptr;
    const LinkInfo* info = nullptr;
    std::vector<const LinkMessage*> compact;
    for (const HeaderMessage& m : header->messages) {
      if (const auto* t = m.get_if<SymbolTableMessage>()) table = t;
      if (const auto* i = m.get_if<LinkInfo>()) info = i;
      if (const auto* l = m.get_if<LinkMessage>()) compact.push_back(l);
    }
    std::vector<LinkEntry> out;
    // What is listed so far, by name and address: the names are views of the header's and the
    // heap's link messages, which outlive the listing.
    std::set<std::pair<std::string_view, std::uint64_t>> listed;
    auto add = [&](const LinkMessage& link, bool dense) {
      std::uint64_t address;
      if (const auto* hard = std::get_if<HardLinkTarget>(&link.target)) {
        address = hard->address;
      } else if (const auto* soft = std::get_if<SoftLinkTarget>(&link.target)) {
        // The depth is passed on unchanged; resolve_uncached adds one before it lists again.
        auto resolved = resolve(group, soft->path, depth);
        if (!resolved) return;  // an unresolvable soft link is simply not listed
        address = *resolved;
      } else {
        return;  // external links are never followed
      }
      // emplace runs for the other links too, so they are recorded but not dropped. With a compact
      // "x" at 800, a dense "x" at 800 is skipped, while a dense "x" at 900 is listed as well.
      if (!listed.emplace(link.name, address).second && dense) return;
      out.push_back({link.name, address});
    };
    // A symbol table message settles the listing alone: compact and dense links are then left
    // aside.
    if (table) {
      VELMOR_TRY(links, symbol_table_links(file.storage(), *table, so, sl));
      for (const LinkMessage& link : links) add(link, false);
      return out;
    }
    // Compact links go first, so a search by name meets them before the dense ones.
    for (const LinkMessage* link : compact) add(*link, false);
    if (info) {
      VELMOR_TRY(dense, dense_links(file.storage(), *info, so, sl, &file.huge_object_indexes()));
      for (const LinkMessage& link : dense) add(link, true);
    }
    return out;
  }

  std::expected<std::uint64_t, Hdf5Error> resolve_uncached(const Group& group, std::string_view target,
                                                           std::uint32_t depth) {
    // This ends a soft link that leads back to itself, since each round adds one to depth. Inside
    // a listing the error only makes add leave that link out, so a cycle does not fail the
    // listing.
    if (depth >= kMaxSoftLinkDepth) {
      return std::unexpected(Hdf5Error::other(fmt::format(
          "soft link resolution exceeded maximum depth ({}) — possible cycle at '{}'", kMaxSoftLinkDepth, target)));
    }
    const std::vector<std::string_view> parts = path_components(target);
    // A target of "/" or an empty one has no parts and stands for the root group itself.
    if (parts.empty()) return group.root_address;
    // For "/a/b/c" the walk goes from the root through a and b, then looks up c in b's listing. A
    // relative target starts at the group that holds the link.
    Group at = target.starts_with('/') ? group_at(group, "/", group.root_address) : group;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) VELMOR_TRY_ASSIGN(at, child_group(at, parts[i], depth + 1));
    // The last part is matched by name only, so the target may be a group, a dataset or a named
    // datatype.
    VELMOR_TRY(links, list(at, depth + 1));
    for (const LinkEntry& link : links) {
      if (link.name == parts.back()) return link.address;
    }
    return std::unexpected(Hdf5Error::other(fmt::format("soft link target '{}' not found", target)));
  }

  // Both maps are keyed by address and not by file, so one Resolver must serve groups of a single
  // file.
  std::map<std::pair<std::uint64_t, std::uint32_t>, Links> listings_;
  std::map<std::tuple<std::uint64_t, std::string, std::uint32_t>, std::expected<std::uint64_t, Hdf5Error>> resolutions_;
};

}  // namespace

std::expected<Group, Hdf5Error> root_group(const Hdf5File& file) {
  const Superblock& sb = file.superblock();
  std::uint64_t address;
  // The symbol table entry is consulted only when the superblock gives no object header address.
  if (sb.root_object_header_address) {
    address = *sb.root_object_header_address;
  } else if (sb.root_symbol_table_entry) {
    address = sb.root_symbol_table_entry->object_header_address;
  } else {
    return std::unexpected(Hdf5Error::invalid_data("superblock has no root group reference"));
  }
  return Group{"/", file, address, address};
}

std::expected<std::vector<LinkEntry>, Hdf5Error> list_group_links(const Group& group) {
  return Resolver().list(group, 0);
}

std::expected<std::uint64_t, Hdf5Error> resolve_soft_link(const Group& group, std::string_view target) {
  return Resolver().resolve(group, target, 0);
}

std::expected<bool, Hdf5Error> is_named_datatype(const Hdf5File& file, std::uint64_t address) {
  VELMOR_TRY(header, cached_object_header(file, address));
  bool datatype = false;
  // A dataset's header carries a datatype message too, so finding one is not enough: a later
  // layout, dataspace or group message still makes the answer false, and the loop has to reach the
  // end before it can say true.
  for (const HeaderMessage& m : header->messages) {
    if (m.get_if<DataLayout>() || m.get_if<Dataspace>() || m.get_if<LinkMessage>() || m.get_if<LinkInfo>() ||
        m.get_if<GroupInfo>() || m.get_if<SymbolTableMessage>()) {
      return false;
    }
    datatype = datatype || m.get_if<DatatypeMessage>();
  }
  return datatype;
}

std::expected<bool, Hdf5Error> classify_object(const Hdf5File& file, std::uint64_t address) {
  VELMOR_TRY(header, cached_object_header(file, address));
  for (const HeaderMessage& m : header->messages) {
    if (m.get_if<DataLayout>()) return false;
    if (m.get_if<LinkMessage>() || m.get_if<LinkInfo>() || m.get_if<GroupInfo>() || m.get_if<SymbolTableMessage>()) {
      return true;
    }
  }
  // No message decided the matter, and such a header counts as a group, for example an empty one
  // or one with a datatype message alone.
  return true;
}

std::expected<Group, Hdf5Error> child_group(const Group& group, std::string_view name) {
  return Resolver().child_group(group, name, 0);
}

std::expected<Dataset, Hdf5Error> child_dataset(const Group& group, std::string_view name) {
  return Resolver().child_dataset(group, name);
}

std::expected<GroupMembers, Hdf5Error> group_members(const Group& group) {
  VELMOR_TRY(links, list_group_links(group));
  GroupMembers out;
  for (const LinkEntry& link : links) {
    // Named datatypes are neither groups nor datasets: they are left out of both lists.
    if (auto named = is_named_datatype(group.file, link.address); named && *named) continue;
    // The error is held rather than returned, so one unreadable header does not fail the whole
    // listing.
    auto is_group = classify_object(group.file, link.address);
    if (is_group && *is_group) {
      out.groups.push_back(group_at(group, link.name, link.address));
      continue;
    }
    // Tried for a known dataset and for an object whose class could not be read. If opening fails,
    // the first is left out of both lists, while the second is listed as a group.
    if (auto dataset = open_dataset(group.file, link)) {
      out.datasets.push_back(std::move(*dataset));
    } else if (!is_group) {
      out.groups.push_back(group_at(group, link.name, link.address));
    }
  }
  return out;
}

std::expected<std::vector<Attribute>, Hdf5Error> group_attributes(const Group& group) {
  const Hdf5File& file = group.file;
  VELMOR_TRY(header, cached_object_header(file, group.address));
  VELMOR_TRY(messages, collect_attribute_messages(header->messages, file.storage(), file.size_of_offsets(),
                                                  file.size_of_lengths(), &file.huge_object_indexes()));
  std::vector<Attribute> out;
  out.reserve(messages.size());
  for (const AttributeMessage& m : messages) out.push_back(build_attribute(m, file));
  return out;
}

std::expected<Attribute, Hdf5Error> group_attribute(const Group& group, std::string_view name) {
  // Goes through the full list, so a failure to collect the messages is returned whatever the
  // name; of several equal names the first is taken.
  VELMOR_TRY(attributes, group_attributes(group));
  for (Attribute& a : attributes) {
    if (a.name == name) return std::move(a);
  }
  return std::unexpected(Hdf5Error::of(Kind::AttributeNotFound, std::string(name)));
}

std::expected<Dataset, Hdf5Error> resolve_object_path(const Hdf5File& file, std::string_view path) {
  const std::vector<std::string_view> parts = path_components(path);
  if (parts.empty()) {
    return std::unexpected(
        Hdf5Error::context(std::string(path), Hdf5Error::of(Kind::DatasetNotFound, std::string(path))));
  }
  // The key is rebuilt from the parts so that "a//b/" and "/a/b" share the cache entry "/a/b".
  std::string key;
  for (std::string_view part : parts) {
    key += '/';
    key += part;
  }
  // A hit skips the walk. The cached part has no file handle, so the caller's is added, and the
  // copy shares its chunk caches with the dataset first opened.
  if (auto held = file.cached_dataset(key)) return Dataset{*held, file};
  VELMOR_TRY(at, root_group(file));
  // One Resolver for the whole path lets later components reuse listings already made; each
  // component starts again at depth 0.
  Resolver resolver;
  auto in_context = [&](Hdf5Error e) { return std::unexpected(Hdf5Error::context(std::string(path), std::move(e))); };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    auto next = resolver.child_group(at, parts[i], 0);
    if (!next) return in_context(std::move(next.error()));
    at = std::move(*next);
  }
  auto dataset = resolver.child_dataset(at, parts.back());
  if (!dataset) return in_context(std::move(dataset.error()));
  // Stored only after success, so a path that failed is walked again next time.
  file.store_dataset(key, std::make_shared<const DatasetInfo>(static_cast<const DatasetInfo&>(*dataset)));
  return std::move(*dataset);
}

}  // namespace velmor::hdf5
