// SPDX-License-Identifier: MIT
// Any bytes as a sprite-sheet JSON file. The reader either refuses them with
// a one-line reason or gives frames that hold its rules: at least one, each
// placed inside its canvas, tags inside the frames. Every frame that lies
// inside a numbered sheet (each pixel its own colour) is cut from it, and
// every pixel of the sprite must be the sheet's pixel the frame says, turned
// back when rotated, or transparent around it; then the C header and the
// JSON description are made of the frames.
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/sheet_frames.h>
#include <bankjoin/make/sheet_json.h>
#include "fuzz_target.h"

#include <string>
#include <vector>

using namespace bankjoin;

namespace {

constexpr std::uint32_t sheet_side = 24;
constexpr std::uint32_t max_canvas_pixels = 64 * 64;

decoded_image numbered_sheet() {
    std::vector<rgba_colour> palette{{0, 0, 0, 0}};
    for (std::uint32_t i = 1; i < 256; ++i) palette.push_back({static_cast<std::uint8_t>(i), 1, 2, 255});
    result<decoded_image> image = start_image(sheet_side, sheet_side, true, palette);
    FUZZ_REQUIRE(image.ok());
    for (std::uint32_t y = 0; y < sheet_side; ++y) {
        std::uint8_t row[sheet_side];
        for (std::uint32_t x = 0; x < sheet_side; ++x)
            row[x] = static_cast<std::uint8_t>(1 + (x + y * sheet_side) % 255);
        put_indices(*image, y, 0, 1, row, sheet_side);
    }
    return std::move(*image);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const result<sprite_sheet> sheet = parse_sprite_sheet({data, size});
    if (!sheet) {
        FUZZ_REQUIRE(!sheet.error.reason.empty());
        FUZZ_REQUIRE(sheet.error.reason.find('\n') == std::string::npos);
        return 0;
    }
    FUZZ_REQUIRE(!sheet->frames.empty());
    FUZZ_REQUIRE(!sheet->image.empty());
    for (const sheet_tag& t : sheet->tags) FUZZ_REQUIRE(t.from <= t.to && t.to < sheet->frames.size());

    static const decoded_image numbered = numbered_sheet();
    std::vector<std::string> files{"s.json"};
    std::vector<header_sprite> sprites;
    bank_facts facts;
    for (std::size_t k = 0; k < sheet->frames.size(); ++k) {
        const sheet_frame& f = sheet->frames[k];
        FUZZ_REQUIRE(std::uint64_t{f.sprite_source.x} + f.frame.w <= f.source_w);
        FUZZ_REQUIRE(std::uint64_t{f.sprite_source.y} + f.frame.h <= f.source_h);
        const std::optional<sheet_point> pivot = frame_pivot(*sheet, static_cast<std::uint32_t>(k));
        sprites.push_back({0, static_cast<std::uint32_t>(k), static_cast<std::uint8_t>(f.source_w),
                           static_cast<std::uint8_t>(f.source_h)});
        facts.sprites.push_back({f.name, f.duration, pivot ? std::optional(pivot->x) : std::nullopt,
                                 pivot ? std::optional(pivot->y) : std::nullopt});
        if (!check_frame_in_sheet(f, sheet_side, sheet_side, "s.png").ok()) continue;
        if (std::uint64_t{f.source_w} * f.source_h > max_canvas_pixels) continue;
        const result<decoded_image> image = frame_image(numbered, f, "s.png");
        FUZZ_REQUIRE(image.ok());
        FUZZ_REQUIRE(image->width == f.source_w && image->height == f.source_h);
        for (std::uint32_t y = 0; y < f.source_h; ++y) {
            for (std::uint32_t x = 0; x < f.source_w; ++x) {
                const bool inside = x >= f.sprite_source.x && x - f.sprite_source.x < f.frame.w &&
                                    y >= f.sprite_source.y && y - f.sprite_source.y < f.frame.h;
                std::uint8_t want = 0;
                if (inside) {
                    const std::uint32_t u = x - f.sprite_source.x, v = y - f.sprite_source.y;
                    const std::uint32_t sx = f.rotated ? f.frame.x + f.frame.h - 1 - v : f.frame.x + u;
                    const std::uint32_t sy = f.rotated ? f.frame.y + u : f.frame.y + v;
                    want = static_cast<std::uint8_t>(1 + (sx + sy * sheet_side) % 255);
                }
                FUZZ_REQUIRE(id_at(*image, x, y) == want);
            }
        }
    }
    for (const sheet_tag& t : sheet->tags) facts.tags.push_back({t.name, t.from, t.to - t.from + 1, t.direction});
    (void)c_header_text("s.h", "s.bnk", files, sprites, 1, facts);
    const std::string json = bank_json_text("s.bnk", {}, files, sprites, facts);
    FUZZ_REQUIRE(!json.empty() && json.back() == '\n');
    return 0;
}
