#pragma once
// The native sequence run: every complete ABI scan of one product in a time range (or the most
// recent ones) downloaded and drawn as one native-resolution crop frame of a fixed box, the
// frames in <out>/satellite/<satellite>/native_sequence/<domain>/<stamp>/, then the report.
// Frames are rendered one after another, oldest first; inside a frame the channel downloads
// and the pixel pass run on pools of the requested sizes.
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmor/products/satellite/batch/discovery.hpp"
#include "velmor/products/satellite/goes/error.hpp"
#include "velmor/products/satellite/native_sequence/records.hpp"

namespace velmor::products {

// The ABI product id: from a sector word when `sector` is present and not blank (trimmed,
// lower-cased, "-" and blanks made "_": conus, full_disk, meso, meso1, meso2 and their
// aliases), else `abi_product` trimmed with its case kept. "unsupported GOES ABI sector '{}',
// expected conus, full_disk, meso1, or meso2" with the trimmed word.
std::expected<std::string, GoesError> native_abi_product_id(std::string_view abi_product,
                                                            const std::optional<std::string>& sector);

// The bucket of a satellite text (goes19, GOES-19, g19), or a bucket name given in its place,
// which must pass the bucket-name check; otherwise "unsupported GOES satellite: {}".
std::expected<std::string, GoesError> native_sequence_bucket(std::string_view satellite);

// ASCII letters, digits, "-" and "_" kept, every other character "_", "_" trimmed at both
// ends; "domain" when nothing is left.
std::string domain_folder_name(std::string_view domain_slug);

// One scan: its start stamp; several: the first's, "_to_", the last's.
std::string sequence_folder_stamp(std::span<const DiscoveredScan> scans);

// Writes the report to its path (the record carries it).
using NativeSequenceReportWriter = std::function<std::expected<void, GoesError>(const NativeSequenceReport&)>;

// The whole run. Fails at the first error; frames written before it stay, and no report is
// written then.
std::expected<NativeSequenceReport, GoesError> render_goes_native_sequence(
    const NativeSequenceOptions& options, const NativeSequenceReportWriter& write_report,
    const UtcClock& clock = utc_now);

}  // namespace velmor::products
