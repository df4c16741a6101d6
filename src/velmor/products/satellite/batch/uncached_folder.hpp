#pragma once
// The folder of this process for the satellite files a cache cannot hold (a read-only or full
// disk, a cache folder that cannot be made): the files are still fetched and read, from here.
//
// The system's temporary folder is shared by everyone on the machine, so nothing that stands
// there is trusted: the folder is made fresh at the first need, under an unpredictable name
// ("velmor-uncached-" and six random characters, by mkdtemp, mode 0700), and kept for the run.
// Every folder and file below it is opened relative to the folder it lies in and never through a
// link, and the folder is checked to be the one made (device and inode) each time it is opened.
// When the process ends, only what it made is removed: the files it wrote (each still the file
// it wrote), then the folders it made, each only when empty. A forked child leaves them alone.
// The folder records the process that made it ("owner.pid"); a process killed, crashed or ended
// by a host's SIGTERM cannot clean up, so the next process that makes a folder removes the
// folders of this user and of this name whose recorded process no longer runs, never through a
// link. When no folder can be made, the error names the folder that was to be made and why.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace velmor::products {

// `relative` is a path of folder names below the process's folder, joined by '/' (a bucket
// and the folders of a key); an empty, "." or ".." part, or one holding a NUL, is refused.

// Writes `bytes` as the file `name` in that folder (made with the missing levels) and returns
// its path. The file replaces one of the same name; a link of that name is replaced, never
// followed. The error text says what failed.
std::expected<std::filesystem::path, std::string> keep_uncached_file(std::string_view relative, std::string_view name,
                                                                     std::span<const std::uint8_t> bytes);

// The folder, made with the missing levels; its path.
std::expected<std::filesystem::path, std::string> make_uncached_folder(std::string_view relative);

// The length of the file `name` of the folder when this process wrote it there and it is still
// the file written; nothing otherwise.
std::optional<std::uint64_t> uncached_file_size(std::string_view relative, std::string_view name);

// Removes the files this process wrote in the folder whose names are not in `keep`. Nothing
// else of the folder is looked at.
void prune_uncached_folder(std::string_view relative, const std::set<std::string>& keep);

// The process's folder, once made.
std::optional<std::filesystem::path> uncached_root_folder();

// Removes what this process made in its folder, as at exit, and forgets the folder: a later
// need makes a new one. Run at exit by the process that made the folder.
void remove_uncached_files();

}  // namespace velmor::products
