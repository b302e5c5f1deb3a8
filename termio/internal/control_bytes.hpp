// The bytes of a control sequence after its introducer (ESC [, or the 8-bit
// CSI): parameter bytes, then intermediate bytes, then one final byte. The
// key decoder and the reader of the terminal's answers tell them apart alike.
#pragma once

#include <cstdint>

namespace termio::internal {

constexpr bool is_parameter_byte(std::uint8_t byte) { return byte >= 0x30 && byte <= 0x3F; }
constexpr bool is_intermediate_byte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x2F; }
constexpr bool is_final_byte(std::uint8_t byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace termio::internal
