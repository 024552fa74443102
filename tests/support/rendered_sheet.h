// SPDX-License-Identifier: MIT
// A bank's whole contact sheet in memory, drawn row by row by
// render_sheet_row (info/bank_info.h), for the tests and fuzz targets that
// look at its pixels. Header-only; whoever includes it links info.
#pragma once

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/info/bank_info.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace bankjoin {

// The whole unscaled sheet, layout.width * layout.height pixels of 4 bytes
// (RGBA), rows top to bottom.
inline std::vector<std::uint8_t> render_sheet(std::span<const std::uint8_t> bytes, const bank_parts& parts,
                                              const sheet_layout& layout) {
    const std::size_t row_size = std::size_t{layout.width} * 4;
    std::vector<std::uint8_t> rgba(row_size * layout.height, 0);
    for (std::uint32_t y = 0; y < layout.height; ++y) {
        render_sheet_row(bytes, parts, layout, y, {rgba.data() + y * row_size, row_size});
    }
    return rgba;
}

}  // namespace bankjoin
