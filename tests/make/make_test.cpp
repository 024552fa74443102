// SPDX-License-Identifier: MIT
// The pure core of bankmake: decoded images in memory to bank bytes. Banks
// are checked against ones laid out here by hand from the pixel values and
// CLUT entries they must hold.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/convert/convert.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/planar_import.h>
#include <tests/support/bank_builder.h>
#include <tests/support/made_images.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using bytes = std::vector<std::uint8_t>;
using test_bank::put16;
using test_bank::put32;

using test_image::black;
using test_image::blue;
using test_image::clear;
using test_image::colour_image;
using test_image::green;
using test_image::index_image;
using test_image::red;
using test_image::white;

struct outcome {
    bool ok = false;
    std::string error;                          // "<file>: <reason>"
    failure_kind kind = failure_kind::refused;  // of the failure, when not ok
    bytes bank;
    std::vector<std::string> warnings;  // "<file>: <text>"
    std::vector<made_sprite> sprites;
    std::vector<made_image> images;
};

// Makes a bank of images of these sizes (width, height), each added by
// add(maker, i), which says why not ("<file>: <reason>") or nothing, and
// keeps the kind of its failure in `kind`.
outcome make_bank_of(const make_options& options, const std::vector<std::array<std::uint32_t, 2>>& sizes,
                     const std::function<std::optional<std::string>(bank_maker&, std::size_t)>& add,
                     failure_kind* kind = nullptr) {
    bank_capacity capacity;
    for (const auto& [width, height] : sizes) {
        if (!check_image_size(width, height, options).ok()) continue;
        const bank_capacity more = image_capacity(width, height, options);
        capacity.sprites += more.sprites;
        capacity.pixel_bytes += more.pixel_bytes;
    }
    outcome got;
    bytes buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    if (!maker) {
        got.error = maker.error.reason;
        return got;
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        if (std::optional<std::string> error = add(**maker, i)) {
            got.error = *error;
            if (kind) got.kind = *kind;
            return got;
        }
    }
    if (options.many_blocks) {
        if (const status placed = place_in_blocks(**maker); !placed.ok()) {
            got.error = placed.error.file.value_or("?") + ": " + placed.reason();
            return got;
        }
    }
    const made_bank made = finish_bank(**maker);
    // The bank lies within the buffer it was made ready in.
    const auto address = [](const std::uint8_t* p) { return reinterpret_cast<std::uintptr_t>(p); };
    EXPECT_GE(address(made.bytes.data()), address(buffer.data()));
    EXPECT_LE(address(made.bytes.data() + made.bytes.size()), address(buffer.data() + buffer.size()));
    got.ok = true;
    got.bank.assign(made.bytes.begin(), made.bytes.end());
    for (const make_warning& w : made.warnings) got.warnings.push_back(w.file + ": " + w.text);
    got.sprites = made.sprites;
    got.images = made.images;
    return got;
}

outcome make(make_options options, const std::vector<std::pair<std::string, const decoded_image*>>& images) {
    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (const auto& [name, image] : images) sizes.push_back({image->width, image->height});
    failure_kind kind = failure_kind::refused;
    return make_bank_of(
        options, sizes,
        [&](bank_maker& maker, std::size_t i) -> std::optional<std::string> {
            const status added = add_image(maker, *images[i].second, images[i].first);
            if (added.ok()) return std::nullopt;
            kind = added.error.kind;
            return added.error.file.value_or("?") + ": " + added.reason();
        },
        &kind);
}

make_options with_cells(std::uint32_t width, std::uint32_t height, bool keep_empty = false) {
    make_options options;
    options.cell = cell_size{width, height};
    options.keep_empty = keep_empty;
    return options;
}

make_options with_rule(clut_rule rule, make_options options = {}) {
    options.rule = rule;
    return options;
}

// The bank that must come out, laid out by hand: sprites of pixel values,
// row by row; the earlier pixel of a pair in the low four bits.
struct sprite_values {
    std::uint8_t width, height;
    std::vector<std::uint8_t> values;
};

bytes expected_bank(const std::vector<std::uint16_t>& clut, const std::vector<sprite_values>& sprites) {
    const std::size_t n = sprites.size();
    bytes b(12 + 32 + 8 * n);
    put16(b, 0, static_cast<std::uint32_t>(n));
    put16(b, 2, 1);
    put32(b, 4, 12);
    put32(b, 8, 44);
    for (std::size_t i = 0; i < clut.size(); ++i) put16(b, 12 + 2 * i, clut[i]);
    std::size_t data = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const sprite_values& s = sprites[k];
        b[44 + 8 * k] = s.width;
        b[45 + 8 * k] = s.height;
        put32(b, 48 + 8 * k, static_cast<std::uint32_t>(8 * (n - k) + data));
        for (std::size_t i = 0; i + 1 < s.values.size(); i += 2) {
            b.push_back(static_cast<std::uint8_t>(s.values[i] | s.values[i + 1] << 4));
        }
        data += s.values.size() / 2;
    }
    return b;
}

}  // namespace

TEST(MakeColours, RoundEachChannelToFiveBits) {
    // (c * 31 + 127) / 255 changes value between 4 and 5, 12 and 13, ...
    // and 250 and 251; every 5-bit value survives the trip through 8 bits.
    struct {
        rgba_colour colour;
        std::uint16_t entry;
    } cases[] = {
        {{0, 0, 0, 255}, 0x8000},     {{255, 255, 255, 255}, 0xffff}, {{4, 0, 0, 255}, 0x8000},
        {{5, 0, 0, 255}, 0x8001},     {{12, 0, 0, 255}, 0x8001},      {{13, 0, 0, 255}, 0x8002},
        {{0, 250, 0, 255}, 0x83c0},   {{0, 251, 0, 255}, 0x83e0},     {{0, 0, 8, 255}, 0x8400},
        {{123, 8, 132, 255}, 0xc02f}, {{9, 99, 199, 0}, 0x0000},
    };
    for (const auto& c : cases) {
        const decoded_image image = colour_image(2, 1, {c.colour, c.colour});
        const outcome got = make({}, {{"a.png", &image}});
        ASSERT_TRUE(got.ok) << got.error;
        EXPECT_EQ(got.bank, expected_bank({c.entry}, {{2, 1, {0, 0}}})) << colour_text(c.colour);
    }
    for (std::uint8_t v = 0; v < 32; ++v) {
        const std::uint8_t c = component_to_8bit(v);
        const decoded_image image = colour_image(2, 1, {{c, 0, 0, 255}, {0, c, c, 255}});
        const outcome got = make({}, {{"a.png", &image}});
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(read_u16le(&got.bank[12]), 0x8000 | v);
        EXPECT_EQ(read_u16le(&got.bank[14]) & 0x7fff, v == 0 ? 0 : (v << 5 | v << 10)) << int(v);
    }
}

TEST(MakeColours, OpaqueBlackStaysVisibleBesideTransparent) {
    const decoded_image image = colour_image(4, 1, {black, clear, {7, 7, 7, 0}, black});
    const outcome got = make({}, {{"a.png", &image}});
    ASSERT_TRUE(got.ok);
    // Every transparent colour is the one entry 0x0000, whatever its RGB.
    EXPECT_EQ(got.bank, expected_bank({0x0000, 0x8000}, {{4, 1, {1, 0, 0, 1}}}));
}

TEST(MakeColours, EntriesInOrderOfFirstAppearanceInBankOrder) {
    // Read row by row across the image the order would be red, green, blue,
    // white; cell by cell it is red, blue, green, white.
    const decoded_image sheet = colour_image(4, 2, {red, red, green, green, blue, blue, white, white});
    const decoded_image more = colour_image(2, 2, {black, green, green, green});
    const outcome got = make(with_cells(2, 2), {{"sheet.png", &sheet}, {"more.png", &more}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank, expected_bank({0x801f, 0xfc00, 0x83e0, 0xffff, 0x8000},
                                      {{2, 2, {0, 0, 1, 1}}, {2, 2, {2, 2, 3, 3}}, {2, 2, {4, 2, 2, 2}}}));

    // The transparent entry is entry 0 even when it comes last.
    const decoded_image late = colour_image(4, 1, {red, green, red, clear});
    const outcome t = make({}, {{"late.png", &late}});
    ASSERT_TRUE(t.ok);
    EXPECT_EQ(t.bank, expected_bank({0x0000, 0x801f, 0x83e0}, {{4, 1, {1, 2, 1, 0}}}));
}

TEST(MakeColours, SixteenOpaqueColoursFillTheClut) {
    std::vector<rgba_colour> pixels;
    std::vector<std::uint16_t> clut;
    std::vector<std::uint8_t> values;
    for (std::uint8_t i = 0; i < 16; ++i) {
        const std::uint8_t c = component_to_8bit(static_cast<std::uint8_t>(i + 1));
        pixels.push_back({c, 0, 0, 255});
        clut.push_back(static_cast<std::uint16_t>(0x8000 | (i + 1)));
        values.push_back(i);
    }
    const decoded_image image = colour_image(16, 1, pixels);
    const outcome got = make({}, {{"a.png", &image}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank, expected_bank(clut, {{16, 1, values}}));
}

TEST(MakeColours, ColoursOfOneEntryShareItWithAWarning) {
    const rgba_colour almost_red{254, 3, 2, 255};
    const decoded_image a = colour_image(2, 1, {red, almost_red});
    const decoded_image b = colour_image(2, 1, {{252, 0, 0, 255}, green});
    const outcome got = make({}, {{"a.png", &a}, {"b.png", &b}});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.bank, expected_bank({0x801f, 0x83e0}, {{2, 1, {0, 0}}, {2, 1, {0, 1}}}));
    // One warning for each shared entry, naming the colour that brought it.
    EXPECT_EQ(got.warnings, std::vector<std::string>{"a.png: colour #fe0302 shares CLUT entry 0x801f with #ff0000"});

    const outcome across = make({}, {{"b.png", &b}, {"a.png", &a}});
    EXPECT_EQ(across.warnings,
              std::vector<std::string>{"a.png: colour #ff0000 shares CLUT entry 0x801f with #fc0000 of b.png"});
}

TEST(MakeColours, MoreThan256ColoursAreKeptWhole) {
    // 325 colours that round to two entries: 5 x 5 x 13 values of which only
    // blue 5 to 12 round to 1.
    std::vector<rgba_colour> pixels;
    for (std::uint8_t r = 0; r < 5; ++r) {
        for (std::uint8_t g = 0; g < 5; ++g) {
            for (std::uint8_t b = 0; b < 13; ++b) pixels.push_back({r, g, b, 255});
        }
    }
    pixels.insert(pixels.end(), 13, clear);
    const decoded_image image = colour_image(26, 13, pixels);
    ASSERT_TRUE(image.packed != nullptr);
    const outcome got = make({}, {{"many.png", &image}});
    ASSERT_TRUE(got.ok) << got.error;
    std::vector<std::uint8_t> values;
    for (const rgba_colour& p : pixels) values.push_back(p[3] == 0 ? 0 : p[2] >= 5 ? 2 : 1);
    EXPECT_EQ(got.bank, expected_bank({0x0000, 0x8000, 0x8400}, {{26, 13, values}}));
    EXPECT_EQ(got.warnings,
              (std::vector<std::string>{"many.png: colour #000001 shares CLUT entry 0x8000 with #000000",
                                        "many.png: colour #000006 shares CLUT entry 0x8400 with #000005"}));

    // And the 17th colour of such an image is found where it first stands in
    // bank order: in the left cell, though the right one, with 300 colours
    // of its own, comes first row by row.
    std::vector<rgba_colour> two_cells(40 * 15);
    for (std::uint32_t y = 0; y < 15; ++y) {
        for (std::uint32_t x = 0; x < 40; ++x) {
            const std::uint32_t i = y * 20 + (x - 20);
            two_cells[y * 40 + x] =
                x >= 20 ? rgba_colour{static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8), 77, 255}
                : y == 0 && x < 16 ? rgba_colour{component_to_8bit(static_cast<std::uint8_t>(x)), 0, 0, 255}
                : y == 1 && x == 6 ? rgba_colour{0x12, 0x34, 0x56, 255}
                                   : black;
        }
    }
    const decoded_image many = colour_image(40, 15, two_cells);
    ASSERT_TRUE(many.packed != nullptr);
    const outcome refused = make(with_cells(20, 15), {{"wide.png", &many}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.error, "wide.png: pixel 6,1: colour #123456 is the 17th; a CLUT holds 16 entries");
}

TEST(MakeColours, CellsOfAnImageOfManyColoursTakeBlocksAsImagesOfTheirOwn) {
    // Cells of 4 x 1: three colours of their own and red, green or blue,
    // shared with other cells. 100 cells have 303 colours, so the image is
    // held as colours; 50 have 153, held as ids. In many blocks each cell's
    // pixel values are its own: the bank is that of the cells as images.
    const rgba_colour shared[] = {red, green, blue};
    for (std::uint32_t count : {100u, 50u}) {
        std::vector<rgba_colour> pixels;
        std::vector<decoded_image> cells;
        for (std::uint32_t c = 0; c < count; ++c) {
            std::vector<rgba_colour> cell;
            for (std::uint32_t i = 0; i < 3; ++i) {
                const std::uint32_t n = 3 * c + i;
                cell.push_back({static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8), 99, 255});
            }
            cell.push_back(shared[c % 3]);
            pixels.insert(pixels.end(), cell.begin(), cell.end());
            cells.push_back(colour_image(4, 1, cell));
        }
        const decoded_image image = colour_image(4 * count, 1, pixels);
        ASSERT_EQ(image.packed != nullptr, count == 100);
        make_options many;
        many.many_blocks = true;
        std::vector<std::pair<std::string, const decoded_image*>> each;
        for (const decoded_image& cell : cells) each.push_back({"c.png", &cell});
        const outcome apart = make(many, each);
        ASSERT_TRUE(apart.ok) << apart.error;
        many.cell = cell_size{4, 1};
        const outcome cut = make(many, {{"c.png", &image}});
        ASSERT_TRUE(cut.ok) << cut.error;
        EXPECT_EQ(cut.bank, apart.bank) << count << " cells";
    }
}

TEST(MakeColours, PairsOfPixelsPackedFromARampOfManyColours) {
    // 24 reds, r = 0, 3, ..., 69, folding into fewer entries: each row's
    // bytes hold both pixels' entries.
    std::vector<rgba_colour> pixels;
    std::vector<std::uint16_t> clut;
    std::vector<std::uint8_t> values;
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 24; ++x) {
            const auto r = static_cast<std::uint8_t>(3 * x);
            pixels.push_back({r, 0, 0, 255});
            const auto entry = static_cast<std::uint16_t>(0x8000 | (r * 31u + 127u) / 255u);
            auto at = std::find(clut.begin(), clut.end(), entry);
            if (at == clut.end()) at = clut.insert(clut.end(), entry);
            values.push_back(static_cast<std::uint8_t>(at - clut.begin()));
        }
    }
    ASSERT_LE(clut.size(), 16u);
    ASSERT_GT(clut.size(), 8u) << "the high nibbles hold entries 8 and up";
    const decoded_image image = colour_image(24, 2, pixels);
    const outcome got = make({}, {{"ramp.png", &image}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank, expected_bank(clut, {{24, 2, values}}));

    // And the widest sprite needs no --cell.
    const decoded_image wide = colour_image(254, 1, std::vector<rgba_colour>(254, red));
    const outcome widest = make({}, {{"wide.png", &wide}});
    ASSERT_TRUE(widest.ok) << widest.error;
    EXPECT_EQ(widest.bank, expected_bank({0x801f}, {{254, 1, std::vector<std::uint8_t>(254, 0)}}));
}

TEST(MakeColours, AnIndexPastFifteenIsSeenInEveryByteOfEightPixels) {
    // Eight ids are packed at a time: an id above 15 in the last of them
    // (17, blue) must be worked out, not taken as a pair of known ids.
    std::vector<rgba_colour> palette(18, white);
    palette[0] = clear;
    palette[1] = red;
    palette[17] = blue;
    const decoded_image image = index_image(8, 2, palette, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 17});
    const outcome got = make(with_rule(clut_rule::from_colours), {{"a.png", &image}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank,
              expected_bank({0x0000, 0x801f, 0xfc00}, {{8, 2, {0, 1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2}}}));
}

TEST(MakeIndexed, IndicesAndPaletteAreKept) {
    const std::vector<rgba_colour> palette = {{255, 0, 255, 0}, red, green, blue, {9, 9, 9, 128}, white};
    // Index 4's alpha cannot be stored, but no pixel uses it.
    const decoded_image a = index_image(4, 1, palette, {3, 3, 0, 1});
    const decoded_image b = index_image(2, 1, {clear, red, {0, 255, 0, 0}, {0, 0, 255, 255}, clear, white}, {5, 3});
    const outcome got = make(with_rule(clut_rule::keep_indices), {{"a.png", &a}, {"b.png", &b}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank,
              expected_bank({0x0000, 0x801f, 0x83e0, 0xfc00, 0x0000, 0xffff}, {{4, 1, {3, 3, 0, 1}}, {2, 1, {5, 3}}}));
    // Index 2 differs between the palettes, but no pixel uses it: a's stays.
    EXPECT_TRUE(got.warnings.empty());
}

TEST(MakeIndexed, ImagesThatUseAnIndexMustAgreeOnIt) {
    const decoded_image a = index_image(2, 1, {clear, {0, 255, 0, 255}}, {0, 1});
    const decoded_image b = index_image(2, 1, {clear, {255, 0, 0, 255}}, {1, 1});
    const outcome got = make(with_rule(clut_rule::keep_indices), {{"a.png", &a}, {"b.png", &b}});
    EXPECT_FALSE(got.ok);
    EXPECT_EQ(got.error, "b.png: palette entry 1 is #ff0000 where a.png has #00ff00; a bank has one CLUT");

    // Colours that give the same entry agree, with a warning.
    const decoded_image c = index_image(2, 1, {clear, {1, 254, 2, 255}}, {1, 0});
    const outcome shared = make(with_rule(clut_rule::keep_indices), {{"a.png", &a}, {"c.png", &c}});
    ASSERT_TRUE(shared.ok) << shared.error;
    EXPECT_EQ(shared.warnings,
              std::vector<std::string>{"c.png: palette entry 1 is #01fe02 where a.png has #00ff00; they share CLUT "
                                       "entry 0x83e0"});
}

TEST(MakeIndexed, EachSharedEntryIsWarnedAboutOnceAndTransparentOnesNever) {
    // Three palettes whose entry 1 rounds to one CLUT entry: one warning,
    // for the first that differs. Their transparent entry 0 differs in its
    // colour, which nothing shows: no warning.
    const decoded_image a = index_image(2, 1, {{255, 0, 255, 0}, {0, 255, 0, 255}}, {0, 1});
    const decoded_image b = index_image(2, 1, {{0, 0, 0, 0}, {1, 254, 2, 255}}, {1, 0});
    const decoded_image c = index_image(2, 1, {{9, 9, 9, 0}, {2, 253, 1, 255}}, {1, 0});
    const outcome got = make(with_rule(clut_rule::keep_indices), {{"a.png", &a}, {"b.png", &b}, {"c.png", &c}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.warnings,
              std::vector<std::string>{
                  "b.png: palette entry 1 is #01fe02 where a.png has #00ff00; they share CLUT entry 0x83e0"});
}

TEST(MakeIndexed, TransparentIndexEntriesAndEmptyCells) {
    // Index 2 is transparent too (tRNS alpha 0): a cell of only 0 and 2 is
    // empty.
    const decoded_image image = index_image(4, 1, {clear, red, {5, 5, 5, 0}}, {0, 2, 1, 2});
    const outcome got = make(with_rule(clut_rule::keep_indices, with_cells(2, 1)), {{"a.png", &image}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank, expected_bank({0x0000, 0x801f, 0x0000}, {{2, 1, {1, 2}}}));
    ASSERT_EQ(got.sprites.size(), 1u);
    EXPECT_EQ(got.sprites[0].cell, 1u);
}

TEST(MakeClut, PixelsTakeTheFirstEntryOfTheirColour) {
    make_options given = with_rule(clut_rule::given);
    // Red twice (the second without bit 15, still red), opaque black, the
    // transparent entry last.
    given.given_clut = {0x83e0, 0x001f, 0x801f, 0x8000, 0x0000};
    given.given_clut_name = "base.bnk";
    const decoded_image image = colour_image(4, 1, {red, clear, black, green});
    const decoded_image indexed = index_image(2, 1, {green, black}, {1, 0});
    const outcome got = make(given, {{"a.png", &image}, {"b.png", &indexed}});
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.bank, expected_bank({0x83e0, 0x001f, 0x801f, 0x8000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000,
                                       0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
                                      {{4, 1, {1, 4, 3, 0}}, {2, 1, {3, 0}}}));

    const decoded_image off = colour_image(2, 2, {red, red, blue, {0x12, 0x34, 0x56, 255}});
    EXPECT_EQ(make(given, {{"off.png", &off}}).error,
              "off.png: pixel 0,1: colour #0000ff is not in the CLUT of base.bnk");
    // The last entry is searched too.
    make_options last = given;
    last.given_clut.fill(0x83e0);
    last.given_clut[15] = 0x801f;
    const decoded_image reds = colour_image(2, 1, {red, red});
    const outcome at_15 = make(last, {{"reds.png", &reds}});
    ASSERT_TRUE(at_15.ok) << at_15.error;
    EXPECT_EQ(at_15.bank, expected_bank(std::vector<std::uint16_t>(last.given_clut.begin(), last.given_clut.end()),
                                        {{2, 1, {15, 15}}}));
    // Opaque black is 0x8000, never the transparent entry 0x0000 that
    // stands before it.
    make_options black_after = given;
    black_after.given_clut = {0x0000, 0x8000};
    const decoded_image dark = colour_image(2, 1, {black, clear});
    const outcome blacks = make(black_after, {{"dark.png", &dark}});
    ASSERT_TRUE(blacks.ok) << blacks.error;
    EXPECT_EQ(blacks.bank, expected_bank({0x0000, 0x8000}, {{2, 1, {1, 0}}}));
    given.given_clut.fill(0x8000);
    given.given_clut[1] = 0x801f;
    EXPECT_EQ(make(given, {{"a.png", &image}}).error,
              "a.png: pixel 1,0: transparent, and the CLUT of base.bnk has no entry 0x0000");
}

TEST(MakeCells, SlicedRowByRowAndEmptyCellsLeftOut) {
    // 4 x 4 in cells of 2 x 2: cell 1 and cell 2 are empty.
    const decoded_image image = colour_image(4, 4,
                                             {
                                                 red,
                                                 green,
                                                 clear,
                                                 clear,
                                                 blue,
                                                 red,
                                                 clear,
                                                 clear,
                                                 clear,
                                                 clear,
                                                 white,
                                                 clear,
                                                 clear,
                                                 clear,
                                                 clear,
                                                 red,
                                             });
    const outcome skipped = make(with_cells(2, 2), {{"s.png", &image}});
    ASSERT_TRUE(skipped.ok) << skipped.error;
    EXPECT_EQ(skipped.bank,
              expected_bank({0x0000, 0x801f, 0x83e0, 0xfc00, 0xffff}, {{2, 2, {1, 2, 3, 1}}, {2, 2, {4, 0, 0, 1}}}));
    ASSERT_EQ(skipped.sprites.size(), 2u);
    EXPECT_EQ(skipped.sprites[0].cell, 0u);
    EXPECT_EQ(skipped.sprites[1].cell, 3u);
    EXPECT_EQ(skipped.images[0].cells, 4u);
    EXPECT_EQ(skipped.images[0].skipped, 2u);

    const outcome kept = make(with_cells(2, 2, true), {{"s.png", &image}});
    ASSERT_TRUE(kept.ok);
    EXPECT_EQ(kept.bank,
              expected_bank({0x0000, 0x801f, 0x83e0, 0xfc00, 0xffff},
                            {{2, 2, {1, 2, 3, 1}}, {2, 2, {0, 0, 0, 0}}, {2, 2, {0, 0, 0, 0}}, {2, 2, {4, 0, 0, 1}}}));

    // Without cells the whole image is a sprite, even a transparent one.
    const decoded_image empty = colour_image(2, 1, {clear, clear});
    const outcome whole = make({}, {{"e.png", &empty}});
    ASSERT_TRUE(whole.ok);
    EXPECT_EQ(whole.bank, expected_bank({0x0000}, {{2, 1, {0, 0}}}));
    const outcome none = make(with_cells(2, 1), {{"e.png", &empty}});
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.bank, expected_bank({}, {}));

    // Transparent pixels only in left-out cells give no transparent entry.
    const decoded_image full = colour_image(4, 1, {red, green, clear, clear});
    const outcome no_clear = make(with_cells(2, 1), {{"f.png", &full}});
    EXPECT_EQ(no_clear.bank, expected_bank({0x801f, 0x83e0}, {{2, 1, {0, 1}}}));
}

TEST(MakeCells, LayoutIsWhatBankjoinWritesForOneInput) {
    const decoded_image image = colour_image(6, 3, std::vector<rgba_colour>(18, red));
    const outcome got = make(with_cells(2, 3), {{"a.png", &image}});
    ASSERT_TRUE(got.ok);
    const result<bank_parts> parts = check_bank(got.bank);
    ASSERT_TRUE(parts.ok()) << parts.error.reason;
    test_bank::built as_input;
    as_input.first_clut.assign(got.bank.begin() + 12, got.bank.begin() + 44);
    as_input.sprites.assign(3, {2, 3, 0});
    as_input.pixels.assign(3, bytes(3, 0));
    EXPECT_EQ(got.bank, test_bank::expected_merge({&as_input}));
}

TEST(MakeCells, MoreThan255SpritesWarnMoreThan65535Fail) {
    const decoded_image many = colour_image(512, 1, std::vector<rgba_colour>(512, red));
    const outcome got = make(with_cells(2, 1), {{"many.png", &many}});
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(read_u16le(got.bank.data()), 256);
    EXPECT_EQ(got.warnings, std::vector<std::string>{": 256 sprites; bankjoin merges at most 255"});
    const decoded_image most = colour_image(510, 1, std::vector<rgba_colour>(510, red));
    const outcome merged_whole = make(with_cells(2, 1), {{"most.png", &most}});
    ASSERT_TRUE(merged_whole.ok);
    EXPECT_EQ(read_u16le(merged_whole.bank.data()), 255);
    EXPECT_TRUE(merged_whole.warnings.empty()) << "255 sprites are what bankjoin merges";

    const decoded_image huge = colour_image(512, 256, std::vector<rgba_colour>(512 * 256, red));
    EXPECT_EQ(make(with_cells(2, 1), {{"huge.png", &huge}}).error,
              "huge.png: more than 65535 sprites; a bank counts its sprites in 16 bits");
}

TEST(MakeRefusals, EachNamesTheImageAndTheFirstWrongPixel) {
    std::vector<rgba_colour> seventeen;
    for (std::uint8_t i = 0; i < 17; ++i) seventeen.push_back({component_to_8bit(i), 0, 0, 255});
    seventeen.push_back(red);
    const decoded_image too_many = colour_image(18, 1, seventeen);
    std::vector<rgba_colour> sixteen(seventeen.begin() + 1, seventeen.end() - 1);
    sixteen.push_back(clear);
    sixteen.push_back(clear);
    const decoded_image then_clear = colour_image(18, 1, sixteen);
    // Alpha: cell 1 (x 2-3) comes before cell 2 (y 1) in bank order.
    const decoded_image alpha = colour_image(4, 2, {red, red, red, {1, 2, 3, 200}, red, {1, 2, 3, 128}, red, red});
    const decoded_image index17 = index_image(4, 1, std::vector<rgba_colour>(20, red), {1, 2, 17, 19});
    const decoded_image short_palette = index_image(2, 1, {clear, red}, {1, 2});
    const decoded_image half = index_image(2, 1, {clear, {1, 1, 1, 100}}, {0, 1});
    const decoded_image odd = colour_image(15, 2, std::vector<rgba_colour>(30, red));
    const decoded_image wide = colour_image(300, 64, std::vector<rgba_colour>(300 * 64, red));
    const decoded_image tall = colour_image(2, 256, std::vector<rgba_colour>(512, red));
    const decoded_image sheet = colour_image(100, 64, std::vector<rgba_colour>(6400, red));
    const decoded_image rgb = colour_image(2, 1, {red, red});
    const decoded_image index16 = index_image(2, 1, std::vector<rgba_colour>(17, red), {1, 16});
    const decoded_image rows = colour_image(16, 20, std::vector<rgba_colour>(320, red));
    // A right-hand cell of only alpha 128 is no empty cell, both beside a
    // few colours and beside more than 256 of them (kept whole).
    const rgba_colour half_red{255, 0, 0, 128};
    std::vector<rgba_colour> few(8, red), lots;
    few[2] = few[3] = few[6] = few[7] = half_red;
    for (std::uint32_t y = 0; y < 13; ++y) {
        for (std::uint32_t x = 0; x < 52; ++x) {
            const std::uint32_t i = y * 26 + x;
            lots.push_back(x >= 26 ? half_red
                           : i < 325
                               ? rgba_colour{static_cast<std::uint8_t>(i / 65), static_cast<std::uint8_t>(i / 13 % 5),
                                             static_cast<std::uint8_t>(i % 13), 255}
                               : black);
        }
    }
    const decoded_image half_cell = colour_image(4, 2, few);
    const decoded_image half_cell_lots = colour_image(52, 13, lots);
    EXPECT_TRUE(half_cell_lots.packed != nullptr);
    struct {
        make_options options;
        const decoded_image* image;
        std::string error;
    } cases[] = {
        {{}, &too_many, "a.png: pixel 16,0: colour #840000 is the 17th; a CLUT holds 16 entries"},
        {{}, &then_clear, "a.png: pixel 16,0: transparency is the 17th colour; a CLUT holds 16 entries"},
        {with_cells(2, 1), &alpha, "a.png: pixel 3,0: alpha 200; a pixel is either opaque or transparent"},
        {with_cells(2, 2), &alpha, "a.png: pixel 1,1: alpha 128; a pixel is either opaque or transparent"},
        {with_rule(clut_rule::keep_indices), &index17,
         "a.png: pixel 2,0: palette index 17; a CLUT holds 16 entries (--remap builds one from the colours)"},
        {with_rule(clut_rule::keep_indices), &short_palette,
         "a.png: pixel 1,0: palette index 2 is not in the palette, which has 2 entries"},
        {{}, &short_palette, "a.png: pixel 1,0: palette index 2 is not in the palette, which has 2 entries"},
        {with_rule(clut_rule::keep_indices), &half,
         "a.png: pixel 1,0: alpha 100; a pixel is either opaque or transparent"},
        {with_rule(clut_rule::keep_indices), &rgb, "a.png: not an indexed image, so it has no palette indices to keep"},
        {{}, &odd, "a.png: 15 pixels wide; a sprite's width must be even (--pad adds a transparent column)"},
        {{}, &wide, "a.png: 300x64 is larger than a sprite can be (254x255); slice it with --cell"},
        {{}, &tall, "a.png: 2x256 is larger than a sprite can be (254x255); slice it with --cell"},
        {with_cells(16, 16), &sheet, "a.png: 100x64 does not divide into 16x16 cells"},
        {with_cells(16, 16), &rows, "a.png: 16x20 does not divide into 16x16 cells"},
        {with_rule(clut_rule::keep_indices), &index16,
         "a.png: pixel 1,0: palette index 16; a CLUT holds 16 entries (--remap builds one from the colours)"},
        {with_cells(2, 2), &half_cell, "a.png: pixel 2,0: alpha 128; a pixel is either opaque or transparent"},
        {with_cells(26, 13), &half_cell_lots, "a.png: pixel 26,0: alpha 128; a pixel is either opaque or transparent"},
    };
    for (const auto& c : cases) {
        const outcome got = make(c.options, {{"a.png", c.image}});
        EXPECT_FALSE(got.ok) << c.error;
        EXPECT_EQ(got.error, c.error);
    }
    struct {
        cell_size cell;
        std::optional<std::string> problem;
    } cells[] = {
        {{16, 16}, std::nullopt},
        {{254, 255}, std::nullopt},
        {{2, 1}, std::nullopt},
        {{15, 16}, "15x16: a sprite's width must be even"},
        {{256, 16}, "256x16 is larger than a sprite can be (254x255)"},
        {{16, 256}, "16x256 is larger than a sprite can be (254x255)"},
        {{0, 16}, "0x16 has no pixels"},
        {{16, 0}, "16x0 has no pixels"},
    };
    for (const auto& c : cells) {
        const status usable = check_cell_size(c.cell);
        EXPECT_EQ(usable.ok(), !c.problem);
        EXPECT_EQ(usable.reason(), c.problem.value_or(""));
    }
}

TEST(MakeRefusals, WhatOnlyTheOneBlockRefusesIsToldApart) {
    // The refusals that a bank of many blocks avoids are of their own kind,
    // so that the maker's caller tries again; every other is refused.
    std::vector<rgba_colour> seventeen;
    for (std::uint8_t i = 0; i < 17; ++i) seventeen.push_back({component_to_8bit(i), 0, 0, 255});
    const decoded_image too_many = colour_image(18, 1, [&] {
        std::vector<rgba_colour> pixels = seventeen;
        pixels.push_back(red);
        return pixels;
    }());
    std::vector<rgba_colour> sixteen_then_clear(seventeen.begin(), seventeen.end() - 1);
    sixteen_then_clear.push_back(clear);
    sixteen_then_clear.push_back(clear);
    const decoded_image then_clear = colour_image(18, 1, sixteen_then_clear);
    const decoded_image green_one = index_image(2, 1, {clear, green}, {0, 1});
    const decoded_image red_one = index_image(2, 1, {clear, red}, {1, 1});
    const decoded_image blues = colour_image(2, 1, {blue, blue});
    const decoded_image alpha = colour_image(2, 1, {red, {1, 2, 3, 200}});
    make_options one_given = with_rule(clut_rule::given);
    one_given.given_clut = {0x0000, 0x801f};
    one_given.given_cluts = {one_given.given_clut};
    one_given.given_clut_name = "base.bnk";
    make_options two_given = one_given;
    two_given.given_cluts.push_back({0x0000, 0xfc00});
    make_options many = with_rule(clut_rule::from_colours);
    many.many_blocks = true;
    const failure_kind more = failure_kind::needs_more_blocks, refused = failure_kind::refused;
    struct {
        const char* name;
        make_options options;
        std::vector<std::pair<std::string, const decoded_image*>> images;
        failure_kind kind;
    } cases[] = {
        {"a 17th colour", {}, {{"a.png", &too_many}}, more},
        {"transparency the 17th colour", {}, {{"a.png", &then_clear}}, more},
        {"palettes that disagree",
         with_rule(clut_rule::keep_indices),
         {{"a.png", &green_one}, {"b.png", &red_one}},
         more},
        {"a colour in another given block", two_given, {{"a.png", &blues}}, more},
        {"a colour in no given block, of one", one_given, {{"a.png", &blues}}, refused},
        {"an alpha neither 0 nor 255", {}, {{"a.png", &alpha}}, refused},
        {"a 17th colour of one sprite, in many blocks", many, {{"a.png", &too_many}}, refused},
    };
    for (const auto& c : cases) {
        const outcome got = make(c.options, c.images);
        ASSERT_FALSE(got.ok) << c.name;
        EXPECT_EQ(got.kind, c.kind) << c.name << ": " << got.error;
    }
}

TEST(MakeBlocks, SpritesGoToTheBlocksTheirEntriesAllowInTheOrderOfTheirFirstSprite) {
    // Sprites of 2 x 1 pixels. The bank, laid out by hand: the header, the
    // blocks, the table with each sprite's block, the pixel values.
    struct sprite {
        std::uint16_t clut;
        std::array<std::uint8_t, 2> values;
    };
    const auto bank_of = [](const std::vector<std::vector<std::uint16_t>>& blocks, const std::vector<sprite>& sprites) {
        const std::size_t n = sprites.size(), k = blocks.size();
        bytes b(12 + 32 * k + 8 * n);
        put16(b, 0, static_cast<std::uint32_t>(n));
        put16(b, 2, static_cast<std::uint32_t>(k));
        put32(b, 4, 12);
        put32(b, 8, static_cast<std::uint32_t>(12 + 32 * k));
        for (std::size_t i = 0; i < k; ++i) {
            for (std::size_t e = 0; e < blocks[i].size(); ++e) put16(b, 12 + 32 * i + 2 * e, blocks[i][e]);
        }
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t at = 12 + 32 * k + 8 * j;
            b[at] = 2;
            b[at + 1] = 1;
            put16(b, at + 2, sprites[j].clut);
            put32(b, at + 4, static_cast<std::uint32_t>(8 * (n - j) + j));
        }
        for (const sprite& s : sprites) b.push_back(static_cast<std::uint8_t>(s.values[0] | s.values[1] << 4));
        return b;
    };
    std::vector<rgba_colour> sixteen;
    for (std::uint8_t i = 0; i < 16; ++i) sixteen.push_back({static_cast<std::uint8_t>(16 * i), 8, 8, 255});
    std::vector<std::uint16_t> sixteen_entries;
    for (const rgba_colour& c : sixteen)
        sixteen_entries.push_back(opaque_clut_entry({component_from_8bit(c[0]), 1, 1}));
    const decoded_image red_green = colour_image(2, 1, {red, green}), blue_clear = colour_image(2, 1, {blue, clear});
    const decoded_image red_white = colour_image(2, 1, {white, red});
    const decoded_image many = colour_image(16, 1, sixteen);
    const decoded_image swap_green = index_image(2, 1, {green}, {0, 0}), swap_red = index_image(2, 1, {red}, {0, 0});
    const decoded_image second_index = index_image(2, 1, {blue, white}, {1, 1});
    const decoded_image red_green_indices = index_image(2, 1, {red, green}, {0, 1});
    const decoded_image red_blue_indices = index_image(2, 1, {red, blue}, {0, 1});
    const decoded_image first_of_red_green = index_image(2, 1, {red, green}, {0, 0});
    const decoded_image black_clear = colour_image(2, 1, {black, clear});
    make_options colours;
    colours.many_blocks = true;
    make_options indices = with_rule(clut_rule::keep_indices, colours);
    make_options given = with_rule(clut_rule::given, colours);
    given.given_cluts = {{0x83e0, 0x801f}, {0xffff, 0x0000, 0xfc00, 0x801f}};
    given.given_clut = given.given_cluts[0];
    given.given_clut_name = "base.bnk";
    // Blocks that each hold one of the sprite's colours, before the one that
    // holds both; its green lacks bit 15 and still matches by its colour.
    make_options decoys = given;
    decoys.given_cluts = {{0x801f, 0xffff}, {0x83e0}, {0x801f, 0xfc00}, {0x03e0, 0x801f}};
    decoys.given_clut = decoys.given_cluts[0];
    // A block's last entry matches; the transparent entry matches only a
    // transparent pixel, not black, whose components it shares.
    make_options last_entry = given;
    last_entry.given_cluts = {{0x0000, 0x83e0}, {0x0000, 0x8000}};
    last_entry.given_cluts[0][15] = 0x801f;
    last_entry.given_clut = last_entry.given_cluts[0];
    struct {
        const char* name;
        make_options options;
        std::vector<const decoded_image*> images;
        std::vector<std::vector<std::uint16_t>> blocks;
        std::vector<sprite> sprites;
    } cases[] = {
        // One block: the transparent entry first, then the others in the
        // order they first appear, as a bank of one CLUT always had.
        {"one block",
         colours,
         {&red_green, &blue_clear},
         {{0x0000, 0x801f, 0x83e0, 0xfc00}},
         {{0, {1, 2}}, {0, {3, 0}}}},
        // 16 colours and two more, one of them shared: two blocks.
        {"a 17th entry", colours, {&red_white, &many}, {{0xffff, 0x801f}, sixteen_entries}, {{0, {0, 1}}, {1, {0, 1}}}},
        // A palette swap opens a block; a sprite of another index agrees
        // with the first.
        {"palette swaps",
         indices,
         {&swap_green, &swap_red, &second_index},
         {{0x83e0, 0xffff}, {0x801f}},
         {{0, {0, 0}}, {1, {0, 0}}, {0, {1, 1}}}},
        // Palettes that differ in the second pixel's index disagree.
        {"a swap in the second pixel",
         indices,
         {&red_green_indices, &red_blue_indices},
         {{0x801f, 0x83e0}, {0x801f, 0xfc00}},
         {{0, {0, 1}}, {1, {0, 1}}}},
        // An entry no sprite of the block uses comes from the palette of
        // the first of its images that has it; one a sprite uses, from
        // that sprite's palette.
        {"entries no sprite uses", indices, {&second_index}, {{0xfc00, 0xffff}}, {{0, {1, 1}}}},
        {"an entry used by one sprite only",
         indices,
         {&first_of_red_green, &second_index},
         {{0x801f, 0xffff}},
         {{0, {0, 0}}, {0, {1, 1}}}},
        // The first given block that holds all of a sprite's colours.
        {"given blocks",
         given,
         {&red_green, &red_white, &blue_clear},
         {{0x83e0, 0x801f}, {0xffff, 0x0000, 0xfc00, 0x801f}},
         {{0, {1, 0}}, {1, {0, 3}}, {1, {2, 1}}}},
        {"given blocks among decoys",
         decoys,
         {&red_green, &red_green},
         {{0x801f, 0xffff}, {0x83e0}, {0x801f, 0xfc00}, {0x03e0, 0x801f}},
         {{3, {1, 0}}, {3, {1, 0}}}},
        // A later sprite in an earlier block: every block up to the last one
        // used is written; the unused ones after it are not.
        {"an earlier block after a later one",
         given,
         {&red_white, &red_green},
         {{0x83e0, 0x801f}, {0xffff, 0x0000, 0xfc00, 0x801f}},
         {{1, {0, 3}}, {0, {1, 0}}}},
        {"unused blocks after the last used", given, {&red_green}, {{0x83e0, 0x801f}}, {{0, {1, 0}}}},
        {"the 16th entry and black beside transparent",
         last_entry,
         {&red_green, &black_clear},
         {{0x0000, 0x83e0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x801f}, {0x0000, 0x8000}},
         {{0, {15, 1}}, {1, {1, 0}}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, const decoded_image*>> named;
        for (const decoded_image* image : c.images) named.push_back({"i" + std::to_string(named.size()), image});
        const outcome got = make(c.options, named);
        ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
        std::vector<sprite> sprites = c.sprites;
        if (std::string(c.name) == "a 17th entry") {
            // The 16 colours' sprite is 16 x 1, its values 0 to 15: the
            // bank as above with its pixels 7 bytes longer.
            bytes want = bank_of(c.blocks, sprites);
            want[12 + 64 + 8] = 16;
            want.pop_back();
            for (std::uint8_t v = 0; v < 16; v += 2) want.push_back(static_cast<std::uint8_t>(v | (v + 1) << 4));
            EXPECT_EQ(got.bank, want) << c.name;
            continue;
        }
        EXPECT_EQ(got.bank, bank_of(c.blocks, sprites)) << c.name;
    }

    // Sixteen entries, the last in two shades: the sprite fits one block,
    // and the shades share their entry with a warning, as in one CLUT.
    std::vector<rgba_colour> shaded = sixteen;
    shaded.push_back({241, 8, 8, 255});
    shaded.push_back({241, 8, 8, 255});
    const decoded_image shades = colour_image(18, 1, shaded);
    const outcome shared = make(colours, {{"s.png", &shades}});
    ASSERT_TRUE(shared.ok) << shared.error;
    EXPECT_EQ(shared.warnings, (std::vector<std::string>{"s.png: colour #f10808 shares CLUT entry " +
                                                         clut_entry_text(sixteen_entries[15]) + " with #f00808"}));

    // A sprite whose colours no one given block holds, and one of a colour
    // in none.
    const decoded_image green_white = colour_image(2, 1, {green, white}), black_red = colour_image(2, 1, {black, red});
    EXPECT_EQ(make(given, {{"a.png", &green_white}}).error,
              "a.png: no one CLUT block of base.bnk holds all of its 2 colours");
    EXPECT_EQ(make(given, {{"b.png", &black_red}}).error, "b.png: colour #000000 is in no CLUT block of base.bnk");
}

TEST(MakeHeader, ConstantsForEachSprite) {
    const std::vector<std::string> files = {"art/walk.png", "hero-1.png"};
    const std::vector<header_sprite> sprites = {{0, 0, 16, 16, 0}, {0, 3, 16, 16, 1}, {1, std::nullopt, 8, 24, 0}};
    const result<std::string> text = c_header_text("include/hero.h", "out/hero.bnk", files, sprites, 2);
    ASSERT_TRUE(text.ok()) << text.error.reason;
    EXPECT_EQ(*text,
              "/* hero.h: the sprites of out/hero.bnk, made by bankmake. Do not edit. */\n"
              "#ifndef HERO_H\n"
              "#define HERO_H\n"
              "\n"
              "#define HERO_SPRITE_COUNT 3\n"
              "#define HERO_CLUT_COUNT 2\n"
              "\n"
              "/* art/walk.png */\n"
              "#define HERO_WALK_0 0\n"
              "#define HERO_WALK_0_WIDTH 16\n"
              "#define HERO_WALK_0_HEIGHT 16\n"
              "#define HERO_WALK_0_CLUT 0\n"
              "#define HERO_WALK_3 1\n"
              "#define HERO_WALK_3_WIDTH 16\n"
              "#define HERO_WALK_3_HEIGHT 16\n"
              "#define HERO_WALK_3_CLUT 1\n"
              "\n"
              "/* hero-1.png */\n"
              "#define HERO_HERO_1 2\n"
              "#define HERO_HERO_1_WIDTH 8\n"
              "#define HERO_HERO_1_HEIGHT 24\n"
              "#define HERO_HERO_1_CLUT 0\n"
              "\n"
              "#endif\n");

    const std::vector<std::string> odd = {"a*/b/*/c.png\n", "walk.png", "walk_0.png"};
    const result<std::string> named =
        c_header_text("2nd.h", "x", odd, std::vector<header_sprite>{{0, std::nullopt, 2, 2}});
    ASSERT_TRUE(named.ok());
    EXPECT_NE(named->find("#define BANK_2ND_SPRITE_COUNT 1\n"), std::string::npos);
    EXPECT_NE(named->find("/* a* /b/ * /c.png? */\n#define BANK_2ND_C 0\n"), std::string::npos)
        << "neither */ nor /* inside a comment:\n"
        << *named;

    const result<std::string> clash =
        c_header_text("h.h", "x", odd, std::vector<header_sprite>{{1, 0, 2, 2}, {2, std::nullopt, 2, 2}});
    EXPECT_FALSE(clash.ok());
    EXPECT_EQ(clash.error.reason,
              "the name H_WALK_0 would be defined twice, for sprite 0 and for sprite 1; rename one of the files");
    const std::vector<std::string> h = {"h.png"};
    const result<std::string> guard = c_header_text("h.h", "x", h, std::vector<header_sprite>{{0, std::nullopt, 2, 2}});
    EXPECT_EQ(guard.error.reason,
              "the name H_H would be defined twice, for the include guard and for sprite 0; rename one of the files");
}

TEST(MakePlanar, SizesLengthsAndPalette) {
    EXPECT_TRUE(check_planar_size({16, 16}).ok());
    EXPECT_TRUE(check_planar_size({240, 255}).ok());
    EXPECT_EQ(check_planar_size({24, 16}).reason(), "24x16: the width must be a multiple of 16");
    EXPECT_EQ(check_planar_size({256, 16}).reason(), "256x16 is larger than a planar sprite can be (240x255)");
    EXPECT_EQ(check_planar_size({16, 256}).reason(), "16x256 is larger than a planar sprite can be (240x255)");
    EXPECT_EQ(check_planar_size({0, 8}).reason(), "0x8 has no pixels");
    EXPECT_EQ(planar_sprite_bytes({32, 16}), 256u);
    EXPECT_TRUE(check_planar_length(0, {16, 16}).ok());
    EXPECT_TRUE(check_planar_length(384, {16, 16}).ok());
    EXPECT_EQ(check_planar_length(1000, {16, 16}).reason(),
              "1000 bytes are not a whole number of 16x16 sprites (128 bytes each): 104 bytes are left over");
    EXPECT_EQ(check_planar_length(129, {16, 16}).reason(),
              "129 bytes are not a whole number of 16x16 sprites (128 bytes each): 1 byte is left over");
    EXPECT_TRUE(check_palette12_length(32).ok());
    EXPECT_EQ(check_palette12_length(31).reason(), "31 bytes; a 12-bit palette is 32 bytes (16 colour words)");

    const clut_block_entries ramp = grey_ramp_clut();
    EXPECT_EQ(ramp[0], 0x0000);
    EXPECT_EQ(ramp[1], 0x8421);
    EXPECT_EQ(ramp[15], 0xbdef);
    bytes words(32, 0);
    words[2] = 0x01;
    words[3] = 0x23;
    EXPECT_EQ(palette12_clut(words)[1], 0x8c41);
}

TEST(MakePlanar, GroupsBecomePackedPixelsInRunsOf255) {
    // A 240 x 255 sprite is 3825 groups, more than one call converts.
    const cell_size size{240, 255};
    bytes big(planar_sprite_bytes(size));
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 131 + i / 7);
    const bytes small = {0x80, 0x01, 0x40, 0x02, 0x20, 0x04, 0x10, 0x08, 0xff, 0xff, 0, 0, 0, 0, 0, 0};
    const std::vector<std::span<const std::uint8_t>> files = {big, {}, big};
    const std::vector<std::string> labels = {"a.dat", "b.dat", "c.dat"};
    const clut_block_entries clut = grey_ramp_clut();
    const result<planar_bank> made = make_planar_bank(files, labels, size, clut);
    ASSERT_TRUE(made.ok()) << made.error.reason;
    EXPECT_EQ(made->sprites_per_file, (std::vector<std::size_t>{1, 0, 1}));
    const bytes bank(made->bytes.get(), made->bytes.get() + made->size);

    // The reference: each pixel through plane_pixel.
    bytes packed;
    for (std::size_t g = 0; g < big.size() / 8; ++g) {
        std::uint16_t planes[4];
        for (std::size_t j = 0; j < 4; ++j) {
            planes[j] = static_cast<std::uint16_t>(big[8 * g + 2 * j] << 8 | big[8 * g + 2 * j + 1]);
        }
        for (std::uint8_t x = 0; x < 16; x += 2) {
            packed.push_back(static_cast<std::uint8_t>(plane_pixel(x, planes) |
                                                       plane_pixel(static_cast<std::uint8_t>(x + 1), planes) << 4));
        }
    }
    std::vector<std::uint16_t> entries(clut.begin(), clut.end());
    std::vector<std::uint8_t> values;
    for (const std::uint8_t b : packed) {
        values.push_back(b & 15);
        values.push_back(static_cast<std::uint8_t>(b >> 4));
    }
    EXPECT_EQ(bank, expected_bank(entries, {{240, 255, values}, {240, 255, values}}));

    const std::vector<std::span<const std::uint8_t>> one = {small};
    const result<planar_bank> tiny = make_planar_bank(one, labels, {16, 1}, clut);
    ASSERT_TRUE(tiny.ok());
    const bytes tiny_bank(tiny->bytes.get(), tiny->bytes.get() + tiny->size);
    EXPECT_EQ(bytes(tiny_bank.end() - 16, tiny_bank.end()),
              (bytes{0x21, 0x84, 0, 0, 0, 0, 0x48, 0x12, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
}

TEST(MakePlanar, AsManySpritesAsABankCounts) {
    // 65,535 sprites of 16 x 1 (8 bytes each), then one more.
    const cell_size size{16, 1};
    const bytes most(max_bank_sprites * planar_sprite_bytes(size), 0x5a);
    const bytes one(planar_sprite_bytes(size), 0);
    const std::vector<std::string> labels = {"a.dat", "b.dat"};
    const std::vector<std::span<const std::uint8_t>> full = {most};
    const result<planar_bank> made = make_planar_bank(full, labels, size, grey_ramp_clut());
    ASSERT_TRUE(made.ok()) << made.error.reason;
    EXPECT_EQ(read_u16le(made->bytes.get()), 65535);
    ASSERT_EQ(made->warnings.size(), 1u);
    EXPECT_EQ(made->warnings[0].text, "65535 sprites; bankjoin merges at most 255");
    const std::vector<std::span<const std::uint8_t>> over = {most, one};
    const result<planar_bank> refused = make_planar_bank(over, labels, size, grey_ramp_clut());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error.file, "b.dat");
    EXPECT_EQ(refused.error.reason, "brings the bank to more than 65535 sprites; a bank counts its sprites in 16 bits");

    // 255 planar sprites are what bankjoin merges: no warning.
    const bytes merged_whole(max_merge_sprites * planar_sprite_bytes(size), 0);
    const std::vector<std::span<const std::uint8_t>> whole = {merged_whole};
    const result<planar_bank> quiet = make_planar_bank(whole, labels, size, grey_ramp_clut());
    ASSERT_TRUE(quiet.ok());
    EXPECT_TRUE(quiet->warnings.empty());
}

TEST(MakeCells, BandsGiveTheBankOfTheWholeImageAndEveryPixelItsEntry) {
    // Random sheets of few colours (and one of 300, kept whole), added whole
    // and a row of cells at a time: the same bytes, and every pixel of every
    // sprite shows its own colour's entry.
    std::mt19937 engine(11);
    const auto random = [&engine] { return static_cast<std::uint32_t>(engine()); };
    for (int round = 0; round < 30; ++round) {
        const std::uint32_t cw = 2 * (1 + random() % 12), ch = 1 + random() % 6;
        const std::uint32_t columns = 1 + random() % 4, rows = 1 + random() % 4;
        const std::uint32_t width = cw * columns, height = ch * rows;
        const std::size_t colours = round == 0 ? 300 : 1 + random() % 15;
        std::vector<rgba_colour> palette;
        for (std::size_t i = 0; i < colours; ++i) {
            palette.push_back(i == 0 ? clear
                                     : rgba_colour{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(i),
                                                   static_cast<std::uint8_t>(random()), 255});
        }
        std::vector<rgba_colour> pixels;
        for (std::uint32_t i = 0; i < width * height; ++i) {
            pixels.push_back(round == 0 ? palette[i % colours] : palette[random() % 3 == 0 ? 0 : random() % colours]);
        }
        const decoded_image whole = colour_image(width, height, pixels);
        const outcome expected = make(with_cells(cw, ch), {{"a.png", &whole}});
        ASSERT_TRUE(expected.ok || round == 0) << expected.error;

        // The same image a band at a time.
        result<decoded_image> band = start_image(width, height, false, {}, ch);
        ASSERT_TRUE(band.ok());
        const bank_capacity capacity = image_capacity(width, height, with_cells(cw, ch));
        bytes buffer(static_cast<std::size_t>(bank_buffer_size(capacity)));
        auto maker = start_bank(with_cells(cw, ch), capacity, buffer);
        ASSERT_TRUE(maker.ok());
        ASSERT_TRUE(begin_image(**maker, *band, "a.png").ok());
        std::string error;
        for (std::uint32_t y = 0; y < height && error.empty(); ++y) {
            bytes row;
            for (std::uint32_t x = 0; x < width; ++x)
                row.insert(row.end(), pixels[y * width + x].begin(), pixels[y * width + x].end());
            ASSERT_TRUE(put_colours(*band, y, 0, 1, row.data(), width).ok());
            if ((y + 1) % ch == 0) {
                const status added = add_rows(**maker, *band);
                if (!added.ok()) error = "a.png: " + added.reason();
                if (y + 1 < height) move_to_rows(*band, y + 1);
            }
        }
        if (!expected.ok) {
            EXPECT_EQ(error, expected.error);
            continue;
        }
        ASSERT_EQ(error, "");
        end_image(**maker);
        const made_bank made = finish_bank(**maker);
        ASSERT_EQ(bytes(made.bytes.begin(), made.bytes.end()), expected.bank) << "round " << round;

        const result<bank_parts> parts = check_bank(expected.bank);
        ASSERT_TRUE(parts.ok());
        std::size_t k = 0, at = parts->pixels_at;
        for (std::uint32_t cell = 0; cell < columns * rows; ++cell) {
            const std::uint32_t x0 = cell % columns * cw, y0 = cell / columns * ch;
            bool empty = true;
            for (std::uint32_t y = 0; y < ch; ++y) {
                for (std::uint32_t x = 0; x < cw; ++x) empty = empty && pixels[(y0 + y) * width + x0 + x][3] == 0;
            }
            if (empty) continue;
            ASSERT_EQ(expected.sprites[k].cell, cell);
            for (std::uint32_t y = 0; y < ch; ++y) {
                for (std::uint32_t x = 0; x < cw; ++x) {
                    const std::uint8_t byte = expected.bank[at + (y * cw + x) / 2];
                    const std::uint8_t value = x % 2 == 0 ? byte & 15 : byte >> 4;
                    const rgba_colour c = pixels[(y0 + y) * width + x0 + x];
                    const std::uint16_t entry = read_u16le(&expected.bank[12 + 2 * value]);
                    const std::uint16_t want = c[3] == 0 ? 0
                                                         : static_cast<std::uint16_t>(0x8000 | (c[0] * 31 + 127) / 255 |
                                                                                      (c[1] * 31 + 127) / 255 << 5 |
                                                                                      (c[2] * 31 + 127) / 255 << 10);
                    ASSERT_EQ(entry, want) << "round " << round << " cell " << cell << " pixel " << x << "," << y;
                }
            }
            at += std::size_t{ch} * cw / 2;
            ++k;
        }
        EXPECT_EQ(k, expected.sprites.size());
    }
}

namespace {

// An indexed picture whose rows are held as a PNG file stores them, `bits`
// to an index, the leftmost pixel in the high bits: packed here by hand.
struct stored_picture {
    std::uint32_t width = 0, height = 0;
    std::uint8_t bits = 4;
    std::vector<rgba_colour> palette;
    bytes indices;  // one a pixel, row by row
};

bytes stored_row(const stored_picture& p, std::uint32_t y) {
    bytes row((p.width * p.bits + 7) / 8);
    for (std::uint32_t x = 0; x < p.width; ++x) {
        const std::uint32_t bit = x * p.bits;
        row[bit / 8] = static_cast<std::uint8_t>(row[bit / 8] | p.indices[y * p.width + x] << (8 - p.bits - bit % 8));
    }
    return row;
}

// The bank of the pictures held as stored, a row of cells at a time, as
// bankmake holds them.
outcome make_stored(const make_options& options,
                    const std::vector<std::pair<std::string, const stored_picture*>>& pictures) {
    std::vector<std::array<std::uint32_t, 2>> sizes;
    for (const auto& [name, p] : pictures) sizes.push_back({p->width, p->height});
    return make_bank_of(options, sizes, [&](bank_maker& maker, std::size_t i) -> std::optional<std::string> {
        const std::string& name = pictures[i].first;
        const stored_picture* p = pictures[i].second;
        const auto failed = [&name](const status& s) { return s.error.file.value_or(name) + ": " + s.reason(); };
        const std::uint32_t band = options.cell ? options.cell->height : p->height;
        result<decoded_image> image = start_stored_indices(p->width, p->height, p->bits, p->palette, band);
        EXPECT_TRUE(image.ok());
        if (const status begun = begin_image(maker, *image, name); !begun.ok()) return failed(begun);
        for (std::uint32_t y = 0; y < p->height; ++y) {
            const bytes row = stored_row(*p, y);
            EXPECT_EQ(row.size(), id_row_bytes(*image));
            std::copy(row.begin(), row.end(), index_row(*image, y));
            if ((y + 1) % band != 0) continue;
            if (const status added = add_rows(maker, *image); !added.ok()) return failed(added);
            if (y + 1 < p->height) move_to_rows(*image, y + 1);
        }
        end_image(maker);
        return std::nullopt;
    });
}

void expect_same(const outcome& stored, const outcome& ids, const std::string& what) {
    EXPECT_EQ(stored.ok, ids.ok) << what;
    EXPECT_EQ(stored.error, ids.error) << what;
    EXPECT_EQ(stored.bank, ids.bank) << what;
    EXPECT_EQ(stored.warnings, ids.warnings) << what;
    ASSERT_EQ(stored.sprites.size(), ids.sprites.size()) << what;
    for (std::size_t k = 0; k < ids.sprites.size(); ++k) {
        EXPECT_EQ(stored.sprites[k].image, ids.sprites[k].image) << what;
        EXPECT_EQ(stored.sprites[k].cell, ids.sprites[k].cell) << what;
    }
    ASSERT_EQ(stored.images.size(), ids.images.size()) << what;
    for (std::size_t i = 0; i < ids.images.size(); ++i) {
        EXPECT_EQ(stored.images[i].skipped, ids.images[i].skipped) << what;
        EXPECT_EQ(stored.images[i].sprites, ids.images[i].sprites) << what;
    }
}

}  // namespace

TEST(MakeStored, RowsAsStoredGiveWhatIdsOneAByteGive) {
    // Pictures of 1, 2 and 4 bits, held as stored and a row of cells at a
    // time, against the same indices one a byte, held whole: the same bank,
    // warnings and refusals, under every CLUT rule. Cells start on whole
    // bytes and on half ones, are wide enough for sixteen stored bytes and a
    // tail, or not; some are empty (only the two transparent indices).
    struct shape {
        std::uint8_t bits;
        std::uint32_t width, height;
        std::optional<cell_size> cell;
    } shapes[] = {
        {4, 64, 6, cell_size{32, 3}}, {4, 80, 4, cell_size{40, 2}}, {4, 30, 4, cell_size{6, 2}},
        {4, 10, 3, std::nullopt},     {4, 4, 2, cell_size{2, 1}},   {2, 24, 4, cell_size{4, 2}},
        {2, 36, 2, cell_size{6, 1}},  {2, 6, 3, std::nullopt},      {2, 128, 2, cell_size{64, 2}},
        {1, 32, 2, cell_size{8, 1}},  {1, 20, 2, cell_size{10, 2}}, {1, 10, 1, std::nullopt},
    };
    // The palettes: every index, with a second transparent entry (tRNS);
    // one short of the indices the pixels use; and one with an entry of
    // alpha 128.
    enum palette_kind { full, short_one, half_alpha };
    std::mt19937 engine(5);
    const auto random = [&engine](std::uint32_t n) { return static_cast<std::uint32_t>(engine() % n); };
    std::map<std::string, int> seen;  // what the cases came to: made, or the kind of refusal
    for (const shape& s : shapes) {
        const std::uint32_t indices = 1u << s.bits;
        for (palette_kind kind : {full, short_one, half_alpha}) {
            std::vector<rgba_colour> palette;
            for (std::uint32_t i = 0; i < indices; ++i) {
                palette.push_back({static_cast<std::uint8_t>(40 + 13 * i), static_cast<std::uint8_t>(200 - 9 * i),
                                   static_cast<std::uint8_t>(i * 70), 255});
            }
            palette[0] = clear;
            if (indices > 2) palette[indices - 1] = {1, 2, 3, 0};
            if (kind == short_one) palette.pop_back();
            if (kind == half_alpha) palette[1][3] = 128;
            // The second picture's palette: entry 1 a little less red, which
            // rounds to the same CLUT entry (shared, with a warning), or
            // redder, which does not (refused where both pictures use it).
            std::vector<rgba_colour> other = palette;
            if (other.size() > 1) {
                other[1][0] = static_cast<std::uint8_t>(s.width % 4 == 0 ? other[1][0] - 1 : other[1][0] + 4);
            }
            const cell_size cell = s.cell.value_or(cell_size{s.width, s.height});
            stored_picture a{s.width, s.height, s.bits, palette, {}}, b{s.width, s.height, s.bits, other, {}};
            for (stored_picture* p : {&a, &b}) {
                p->indices.resize(std::size_t{s.width} * s.height);
                std::vector<bool> empty(std::size_t{s.width / cell.width} * (s.height / cell.height));
                for (std::size_t c = 0; c < empty.size(); ++c) empty[c] = s.cell && random(3) == 0;
                for (std::uint32_t y = 0; y < s.height; ++y) {
                    for (std::uint32_t x = 0; x < s.width; ++x) {
                        const std::size_t c = y / cell.height * (s.width / cell.width) + x / cell.width;
                        const std::uint32_t i = empty[c] ? (random(2) == 0 ? 0 : indices - 1) : random(indices);
                        p->indices[std::size_t{y} * s.width + x] = static_cast<std::uint8_t>(i);
                    }
                }
            }
            const decoded_image a_ids = index_image(s.width, s.height, a.palette, a.indices);
            const decoded_image b_ids = index_image(s.width, s.height, b.palette, b.indices);
            for (clut_rule rule : {clut_rule::keep_indices, clut_rule::from_colours, clut_rule::given}) {
                make_options options;
                options.cell = s.cell;
                options.keep_empty = random(4) == 0;
                options.rule = rule;
                // A CLUT of the first few colours: the others are not in it.
                for (std::size_t i = 0; i < clut_entries_per_block && i < 6 && i < palette.size(); ++i) {
                    options.given_clut[i] =
                        palette[i][3] == 0
                            ? 0
                            : opaque_clut_entry({component_from_8bit(palette[i][0]), component_from_8bit(palette[i][1]),
                                                 component_from_8bit(palette[i][2])});
                }
                options.given_clut_name = "base.bnk";
                const outcome ids = make(options, {{"a.png", &a_ids}, {"b.png", &b_ids}});
                const outcome stored = make_stored(options, {{"a.png", &a}, {"b.png", &b}});
                const std::string what = std::to_string(s.bits) + " bits, " + std::to_string(s.width) + "x" +
                                         std::to_string(s.height) + ", palette " + std::to_string(kind) + ", rule " +
                                         std::to_string(static_cast<int>(rule));
                expect_same(stored, ids, what);
                // And in many blocks, where each cell's pixel values are its own.
                make_options many = options;
                many.many_blocks = true;
                many.given_cluts = {options.given_clut};
                expect_same(make_stored(many, {{"a.png", &a}, {"b.png", &b}}),
                            make(many, {{"a.png", &a_ids}, {"b.png", &b_ids}}), what + ", many blocks");
                const std::string& e = ids.error;
                ++seen[ids.ok                                      ? "made"
                       : e.find("is not in the palette") != e.npos ? "past the palette"
                       : e.find("alpha 128") != e.npos             ? "alpha"
                       : e.find("where a.png has") != e.npos       ? "palettes disagree"
                       : e.find("not in the CLUT") != e.npos       ? "not in the CLUT"
                                                                   : e];
                if (!ids.ok) continue;
                seen["warned"] += !ids.warnings.empty();
                for (const made_image& m : ids.images) seen["left out"] += m.skipped > 0;
            }
        }
    }
    for (const char* what :
         {"made", "past the palette", "alpha", "palettes disagree", "not in the CLUT", "warned", "left out"}) {
        EXPECT_GT(seen[what], 0) << what;
    }
    EXPECT_EQ(seen.size(), 7u);
}

TEST(MakeStored, ADrawnOrNewIndexIsFoundWhereverItStandsInACell) {
    // Cells of 4-bit indices 34 and 80 wide: sixteen stored bytes and a tail
    // of one, and two sixteens and a tail that overlaps them; 10 wide, a byte
    // at a time. In each picture one pixel, at every place in turn, is all
    // that is drawn in row 0 (index 1, new), row 1 (index 1, known) and row 2
    // (index 2, new): its cell is kept and its pixel packed; or, with index 2
    // past the palette, refused.
    for (const std::vector<rgba_colour>& palette : {std::vector{clear, red, green}, std::vector{clear, red}}) {
        for (std::uint32_t width : {34u, 80u, 10u}) {
            for (std::uint32_t p = 0; p < width; ++p) {
                const std::string what = std::to_string(palette.size()) + " entries, " + std::to_string(width) +
                                         " wide, pixel " + std::to_string(p);
                stored_picture picture{width, 3, 4, palette, bytes(std::size_t{width} * 3, 0)};
                for (std::uint32_t y = 0; y < 3; ++y) picture.indices[std::size_t{y} * width + p] = y == 2 ? 2 : 1;
                const decoded_image ids = index_image(width, 3, palette, picture.indices);
                const make_options options = with_cells(width, 1);
                const outcome stored = make_stored(options, {{"a.png", &picture}});
                expect_same(stored, make(options, {{"a.png", &ids}}), what);
                EXPECT_EQ(stored.ok, palette.size() == 3) << what;
                if (stored.ok) {
                    EXPECT_EQ(stored.sprites.size(), 3u) << what;
                }
            }
        }
    }
}

TEST(MakeStored, NoMoreSpritesOrPixelDataThanTheBankTakes) {
    // Every pixel drawn, cells of a stored byte (8x1 of 1-bit indices), as
    // stored and one id a byte: too many cells for a bank, or a bank made
    // ready for one sprite fewer than the picture has.
    struct refusal {
        std::uint32_t width, height;
        std::uint64_t sprites_short;
        const char* error;
    } cases[] = {
        {2048, 256, 0, "a.png: more than 65535 sprites; a bank counts its sprites in 16 bits"},
        {32, 2, 1, "a.png: more pixel data than the bank was made ready for"},
    };
    const std::vector<rgba_colour> palette{clear, red};
    for (const refusal& c : cases) {
        const stored_picture picture{c.width, c.height, 1, palette, bytes(std::size_t{c.width} * c.height, 1)};
        result<decoded_image> stored = start_stored_indices(c.width, c.height, 1, palette);
        ASSERT_TRUE(stored.ok());
        for (std::uint32_t y = 0; y < c.height; ++y) {
            const bytes row = stored_row(picture, y);
            std::copy(row.begin(), row.end(), index_row(*stored, y));
        }
        const decoded_image& as_stored = *stored;
        const decoded_image ids = index_image(c.width, c.height, palette, picture.indices);
        const make_options options = with_cells(8, 1);
        bank_capacity capacity = image_capacity(c.width, c.height, options);
        capacity.sprites -= c.sprites_short;
        capacity.pixel_bytes -= c.sprites_short * row_bytes(8);
        for (const decoded_image* image : {&as_stored, &ids}) {
            bytes buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
            result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
            ASSERT_TRUE(maker.ok());
            const status added = add_image(**maker, *image, "a.png");
            ASSERT_FALSE(added.ok()) << c.error;
            EXPECT_EQ(added.error.file.value_or("?") + ": " + added.reason(), c.error) << image->index_bits << " bits";
        }
    }
}

}  // namespace bankjoin
