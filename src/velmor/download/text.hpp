#pragma once
// Small text rules shared by the download layer: plain unsigned decimals, Unicode white space,
// header-value checks and the removal of credentials from texts that leave the process.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::download::detail {

// An optional leading "+", then one or more decimal digits and nothing else; a value beyond
// the type fails.
std::optional<std::uint32_t> parse_plain_u32(std::string_view text);
std::optional<std::uint64_t> parse_plain_u64(std::string_view text);
std::optional<unsigned __int128> parse_plain_u128(std::string_view text);

// Tab and visible ASCII (0x20 to 0x7E) only, as header values we act on must be.
bool is_tab_or_visible_ascii(std::string_view text);

// Replaces the user part of every "scheme://user:password@host" in `text` with "***", so
// that proxy and URL credentials never reach an error text, standard error or the request log.
std::string redact_credentials(std::string_view text);

}  // namespace velmor::download::detail
