// SPDX-License-Identifier: MIT
// The maker's make_options::share: sprites of the same pixel bytes point at
// one copy of them, palette swaps are lined up in the blocks the packer
// chose without sharing, and share_summary says exactly what was saved.
// Every bank made so is checked against the same art made without sharing:
// the same blocks, each sprite in the same block, every pixel drawing the
// same CLUT entry.
#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/pixels.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/make_summary.h>
#include <tests/support/made_images.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using bytes = std::vector<std::uint8_t>;

using test_image::black;
using test_image::blue;
using test_image::clear;
using test_image::colour_image;
using test_image::green;
using test_image::index_image;
using test_image::red;
using test_image::white;

const rgba_colour yellow{255, 255, 0, 255};
const rgba_colour grey{128, 128, 128, 255};

// Images, which move and do not copy, into a list.
template <class... images>
std::vector<decoded_image> list_of(images&&... each) {
    std::vector<decoded_image> out;
    (out.push_back(std::forward<images>(each)), ...);
    return out;
}

using test_image::made;
using test_image::make_of_all;

// What each bank sprite draws: its size, its block and the CLUT entry of
// every pixel, row by row, read back through the table as any reader does.
struct drawn_sprite {
    std::uint8_t width = 0, height = 0;
    std::uint16_t block = 0;
    std::vector<std::uint16_t> entries;
    bool operator==(const drawn_sprite&) const = default;
};
struct read_back {
    std::vector<drawn_sprite> sprites;
    std::vector<std::size_t> data_at;  // each sprite's pixel data, as a file offset
    std::size_t shared = 0;            // check_shared_bank's count
    std::size_t pixel_total = 0;
};
read_back read_bank(const bytes& bank) {
    read_back out;
    const result<shared_bank_parts> checked = check_shared_bank(bank);
    EXPECT_TRUE(checked.ok()) << checked.error.reason;
    if (!checked) return out;
    const bank_parts& parts = checked->parts;
    out.shared = checked->shared;
    out.pixel_total = parts.pixel_total;
    for (std::size_t k = 0; k < parts.header.pblk_count; ++k) {
        const pblk_entry e = read_pblk_entry(bank.data() + parts.table_at + k * pblk_entry_size);
        const std::size_t at = pixel_data_at(bank, parts, k);
        const std::uint8_t* block =
            bank.data() + parts.header.clut_offset + std::size_t{e.clut_index} * clut_block_size;
        drawn_sprite s{e.width, e.height, e.clut_index, {}};
        for (std::uint32_t y = 0; y < e.height; ++y) {
            for (std::uint32_t x = 0; x < drawn_width(e.width); ++x) {
                s.entries.push_back(clut_entry_at(block, pixel_value(bank.data() + at, e, x, y)));
            }
        }
        out.sprites.push_back(std::move(s));
        out.data_at.push_back(at);
    }
    return out;
}

// A 4x2 shape of four own values, drawn in the colours given for them.
decoded_image shape_a(rgba_colour c0, rgba_colour c1, rgba_colour c2, rgba_colour c3) {
    return colour_image(4, 2, {c0, c1, c2, c3, c3, c2, c1, c0});
}
// Another shape of the same size.
decoded_image shape_b(rgba_colour c0, rgba_colour c1, rgba_colour c2) {
    return colour_image(4, 2, {c0, c0, c1, c2, c2, c1, c0, c0});
}

// Six swaps of one shape, each in three colours of its own beside
// transparency (19 colours: two blocks); with `repeated`, each twice.
std::vector<decoded_image> six_swaps(bool repeated) {
    std::vector<decoded_image> swaps;
    for (std::uint8_t k = 0; k < (repeated ? 12 : 6); ++k) {
        const auto colour = [&](std::uint8_t i) {
            return rgba_colour{static_cast<std::uint8_t>(40 * (k % 6)), static_cast<std::uint8_t>(80 * i), 9, 255};
        };
        swaps.push_back(shape_a(clear, colour(0), colour(1), colour(2)));
    }
    return swaps;
}

make_options many(bool share, clut_rule rule = clut_rule::from_colours) {
    make_options o;
    o.many_blocks = true;
    o.rule = rule;
    o.share = share;
    return o;
}
make_options one_block(bool share, clut_rule rule = clut_rule::from_colours) {
    make_options o = many(share, rule);
    o.many_blocks = false;
    return o;
}

// The same art made with and without share: the blocks, each sprite's
// block and what every pixel draws are the same; the shared bank is the
// other with the data of the sharing sprites taken out, and the summary
// counts exactly that.
void expect_shared_as_unshared(const make_options& options, const std::vector<decoded_image>& images,
                               const std::string& what) {
    SCOPED_TRACE(what);
    make_options without = options;
    without.share = false;
    const made plain = make_of_all(without, images);
    const made shared = make_of_all(options, images);
    ASSERT_EQ(plain.error, "");
    ASSERT_EQ(shared.error, "");
    // The same blocks, their entries perhaps in another order.
    ASSERT_EQ(shared.what.blocks.size(), plain.what.blocks.size());
    for (std::size_t i = 0; i < plain.what.blocks.size(); ++i) {
        clut_block_entries x = plain.what.blocks[i], y = shared.what.blocks[i];
        std::sort(x.begin(), x.end());
        std::sort(y.begin(), y.end());
        EXPECT_EQ(x, y) << "block " << i;
        // Where the transparent entry stood first, it still does.
        if (plain.what.blocks[i][0] == transparent_clut_entry) {
            EXPECT_EQ(shared.what.blocks[i][0], transparent_clut_entry) << "block " << i;
        }
    }
    const read_back a = read_bank(plain.bank), b = read_bank(shared.bank);
    ASSERT_EQ(a.sprites.size(), b.sprites.size());
    for (std::size_t k = 0; k < a.sprites.size(); ++k) {
        EXPECT_EQ(a.sprites[k].block, b.sprites[k].block) << "sprite " << k;
        EXPECT_EQ(a.sprites[k].width, b.sprites[k].width) << "sprite " << k;
        EXPECT_EQ(a.sprites[k].height, b.sprites[k].height) << "sprite " << k;
        EXPECT_EQ(a.sprites[k].entries, b.sprites[k].entries) << "sprite " << k << " draws otherwise";
    }
    const share_summary& s = shared.what.sharing;
    EXPECT_EQ(s.bytes_total, a.pixel_total);
    EXPECT_EQ(s.bytes_total - s.bytes_shared, b.pixel_total);
    EXPECT_EQ(b.shared, s.sharing);
    EXPECT_LE(s.bytes_shared, s.most_shared);
    EXPECT_LE(s.most_shared, s.bytes_total);
    if (options.many_blocks && options.rule == clut_rule::from_colours) {
        EXPECT_EQ(s.lined_up_shared, s.bytes_shared);
    }
    // Each made sprite, a repeat left out too, says whom its pblk entry
    // shares with: the first with its data, which keeps them.
    std::size_t sharing = 0;
    for (const made_sprite& m : shared.what.sprites) {
        std::uint16_t first = own_pixels;
        for (std::size_t j = 0; j < m.index && first == own_pixels; ++j) {
            if (b.data_at[j] == b.data_at[m.index]) first = static_cast<std::uint16_t>(j);
        }
        EXPECT_EQ(m.shares_pixels_of, first) << "sprite " << m.index << (m.left_out ? ", left out" : "");
        if (m.left_out) continue;
        if (m.shares_pixels_of == own_pixels) continue;
        ++sharing;
        ASSERT_LT(m.shares_pixels_of, m.index);
        EXPECT_EQ(b.data_at[m.index], b.data_at[m.shares_pixels_of]);
        EXPECT_EQ(shared.what.sprites[m.shares_pixels_of].shares_pixels_of, own_pixels);
    }
    EXPECT_EQ(sharing, s.sharing);
    // Without share nothing is: the summary stays all 0.
    EXPECT_EQ(plain.what.sharing.sharing, 0u);
    EXPECT_EQ(plain.what.sharing.bytes_total, 0u);
}

TEST(MakeShare, SharedBanksDrawAsUnsharedOnesInTheSameBlocks) {
    const std::vector<decoded_image> swaps = list_of(
        shape_a(clear, red, green, blue), shape_a(clear, white, black, yellow), shape_a(clear, red, green, blue),
        shape_b(red, green, blue), shape_b(grey, green, yellow), shape_a(red, clear, green, blue));
    const std::vector<rgba_colour> warm = {clear, red, green, blue}, cold = {clear, white, black, yellow};
    const std::vector<decoded_image> indexed =
        list_of(index_image(4, 2, warm, {0, 1, 2, 3, 3, 2, 1, 0}), index_image(4, 2, cold, {0, 1, 2, 3, 3, 2, 1, 0}),
                index_image(4, 2, cold, {0, 1, 2, 3, 3, 2, 1, 0}), index_image(4, 2, warm, {1, 1, 2, 3, 3, 2, 1, 1}));
    const std::vector<decoded_image> repeated_swaps = six_swaps(true);
    struct art_case {
        const char* what;
        make_options options;
        const std::vector<decoded_image>* images;
    };
    make_options unique = many(true);
    unique.unique = true;
    make_options given = one_block(true, clut_rule::given);
    given.given_clut = {0x0000, 0x801f, 0x83e0, 0xfc00, 0xffff, 0x8000, 0x83ff, 0xc210};
    given.given_cluts = {given.given_clut};
    const art_case cases[] = {
        {"swaps of RGBA art, colours packed into blocks", many(true), &swaps},
        {"swaps of RGBA art, repeats left out first", unique, &swaps},
        {"swaps in two blocks, each repeated, the repeats left out", unique, &repeated_swaps},
        {"RGBA art in one block: only repeats share", one_block(true), &swaps},
        {"RGBA art in a given block", given, &swaps},
        {"indexed swaps, indices kept in blocks", many(true, clut_rule::keep_indices), &indexed},
        {"indexed swaps, colours packed afresh", many(true), &indexed},
    };
    for (const art_case& c : cases) expect_shared_as_unshared(c.options, *c.images, c.what);
}

TEST(MakeShare, WhatIsSharedAndTheSummaryOfIt) {
    // Six swaps of one shape, each in three colours of its own beside
    // transparency (19 colours: two blocks), and a repeat of sprite 0. In a
    // block swaps of other colours cannot share; the first of each block
    // brings its colours in the same order, so the two line up.
    std::vector<decoded_image> swaps;
    for (std::uint8_t k = 0; k < 6; ++k) {
        const auto colour = [&](std::uint8_t i) {
            return rgba_colour{static_cast<std::uint8_t>(40 * k), static_cast<std::uint8_t>(80 * i), 9, 255};
        };
        swaps.push_back(shape_a(clear, colour(0), colour(1), colour(2)));
    }
    swaps.push_back(shape_a(clear, rgba_colour{0, 0, 9, 255}, rgba_colour{0, 80, 9, 255}, rgba_colour{0, 160, 9, 255}));
    const made shared = make_of_all(many(true), swaps);
    ASSERT_EQ(shared.error, "");
    ASSERT_EQ(shared.what.blocks.size(), 2u);
    std::vector<std::uint16_t> of;
    std::vector<bool> in_share(7);
    for (const made_sprite& m : shared.what.sprites) {
        of.push_back(m.shares_pixels_of);
        if (m.shares_pixels_of == own_pixels) continue;
        in_share[m.index] = in_share[m.shares_pixels_of] = true;
    }
    EXPECT_EQ(of[0], own_pixels);
    EXPECT_EQ(of[6], 0u);
    const share_summary& lined = shared.what.sharing;
    EXPECT_EQ(lined.sharing, 2u);
    EXPECT_EQ(lined.bytes_shared, 8u);
    EXPECT_EQ(lined.bytes_total, 28u);
    // Five lists of colours in one block need five copies, of seven.
    EXPECT_EQ(lined.most_shared, 8u);
    EXPECT_EQ(lined.unshared_swaps, static_cast<std::size_t>(std::count(in_share.begin(), in_share.end(), false)));
    EXPECT_EQ(lined.lined_up_shared, 8u);

    // Sprites 0 and 2 are one picture, 1 a swap of them, 3 another shape,
    // 4 a swap of 3.
    const std::vector<decoded_image> art =
        list_of(shape_a(clear, red, green, blue), shape_a(clear, white, black, yellow),
                shape_a(clear, red, green, blue), shape_b(clear, red, green), shape_b(clear, grey, yellow));
    // In one block swaps cannot share: the repeat does, and the swaps keep
    // their own pixels.
    const made one = make_of_all(one_block(true), art);
    ASSERT_EQ(one.error, "");
    const share_summary& s = one.what.sharing;
    EXPECT_EQ(s.sharing, 1u);
    EXPECT_EQ(s.owners, 1u);
    EXPECT_EQ(s.bytes_shared, 4u);
    EXPECT_EQ(s.bytes_total, 20u);
    EXPECT_EQ(s.most_shared, 4u);
    EXPECT_EQ(s.unshared_swaps, 3u);  // 1, 3 and 4; 0 and 2 share
    EXPECT_EQ(share_text(s),
              "1 sprite shares the pixels of 1 other: 4 of 20 pixel bytes, the most these CLUT "
              "blocks allow; 3 palette swaps keep pixels of their own");
    // The table: 2 points at 0's data, and the data after it close up.
    const read_back r = read_bank(one.bank);
    ASSERT_EQ(r.data_at.size(), 5u);
    EXPECT_EQ(r.data_at[2], r.data_at[0]);
    EXPECT_EQ(r.data_at[1], r.data_at[0] + 4);
    EXPECT_EQ(r.data_at[3], r.data_at[1] + 4);
    EXPECT_EQ(r.data_at[4], r.data_at[3] + 4);
    EXPECT_EQ(one.bank.size(), r.data_at[4] + 4);
}

TEST(MakeShare, TransparentAndOpaqueAreNoSwapOfOneAnother) {
    // One picture, transparent in one where the other is white: no palette
    // swap, in one block or in blocks of their own.
    const std::vector<decoded_image> art = list_of(shape_a(clear, red, green, blue), shape_a(white, red, green, blue),
                                                   shape_a(clear, black, grey, yellow));
    const made one = make_of_all(one_block(true), art);
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.what.sharing.sharing, 0u);
    EXPECT_EQ(one.what.sharing.unshared_swaps, 2u);  // 0 and 2
    const made swaps = make_of_all(many(true), art);
    ASSERT_EQ(swaps.error, "");
    EXPECT_EQ(swaps.what.sharing.unshared_swaps + 2 * swaps.what.sharing.sharing, 2u);
    // Swaps that tell apart only by their last pixels (green and blue change
    // places) are swaps in one block, where they cannot share.
    const made last = make_of_all(one_block(true), list_of(colour_image(4, 1, {clear, red, green, blue}),
                                                           colour_image(4, 1, {clear, red, blue, green})));
    ASSERT_EQ(last.error, "");
    EXPECT_EQ(last.what.sharing.unshared_swaps, 2u);
    // Indexed swaps with no transparent pixel are swaps whether or not their
    // blocks hold a transparent entry; their indices differ, so they keep
    // pixels of their own.
    const made opaque = make_of_all(many(true, clut_rule::keep_indices),
                                    list_of(index_image(4, 1, {clear, red, green}, {1, 2, 2, 1}),
                                            index_image(4, 1, {white, blue, black}, {2, 1, 1, 2})));
    ASSERT_EQ(opaque.error, "");
    EXPECT_EQ(opaque.what.blocks.size(), 2u);
    EXPECT_EQ(opaque.what.sharing.sharing, 0u);
    EXPECT_EQ(opaque.what.sharing.unshared_swaps, 2u);
}

TEST(MakeShare, WhatTheBlocksAllowIsSaidWhenNotReached) {
    // Two swaps A1 and A2 in two blocks: A1 with a filler F of 13 colours,
    // A2 with Y of 14 that brings A2's two colours the other way round, so
    // that the order of first appearance does not line them up. The most
    // these blocks allow is A2's bytes, shared or not.
    const auto shade = [](std::uint8_t i, std::uint8_t set) {
        return rgba_colour{static_cast<std::uint8_t>(8 * i), static_cast<std::uint8_t>(60 * set), 200, 255};
    };
    const auto a_of = [](rgba_colour one, rgba_colour two) {
        return colour_image(8, 2,
                            {clear, one, two, one, clear, two, two, one, one, one, two, clear, two, one, one, clear});
    };
    const auto filler = [&](std::uint8_t set, std::uint8_t count, std::vector<rgba_colour> first) {
        std::vector<rgba_colour> pixels = {clear};
        pixels.insert(pixels.end(), first.begin(), first.end());
        for (std::uint8_t i = 0; pixels.size() < 16; ++i) pixels.push_back(i < count ? shade(i, set) : pixels.back());
        return colour_image(8, 2, pixels);
    };
    const rgba_colour c1 = shade(20, 0), c2 = shade(21, 0), d1 = shade(20, 3), d2 = shade(21, 3);
    const std::vector<decoded_image> art =
        list_of(a_of(c1, c2), filler(1, 13, {}), filler(2, 12, {d2, d1}), a_of(d1, d2));
    const made shared = make_of_all(many(true), art);
    ASSERT_EQ(shared.error, "");
    ASSERT_EQ(shared.what.blocks.size(), 2u);
    const share_summary& s = shared.what.sharing;
    EXPECT_EQ(s.most_shared, 8u);
    EXPECT_TRUE(s.bytes_shared == 0 || s.bytes_shared == 8) << s.bytes_shared;
    EXPECT_EQ(s.lined_up_shared, s.bytes_shared);
    if (s.bytes_shared == 0) {
        EXPECT_EQ(share_text(s), "no two sprites have the same pixels; 2 palette swaps keep pixels of their own");
    }
    expect_shared_as_unshared(many(true), art, "A1, F, Y, A2");
}

TEST(MakeShare, BytesAlikeOfNoSwapShareBeyondWhatTheLiningUpCounts) {
    // A (transparent and two colours) beside a filler F in block 0; B, the
    // same picture white where A is transparent, beside Y in block 1, which
    // has no transparent entry and brings white first. No swaps, but their
    // pixel bytes come out alike, and share: line_up_swaps does not count
    // them, and the most the blocks allow is what was shared.
    const auto shade = [](std::uint8_t i, std::uint8_t set) {
        return rgba_colour{static_cast<std::uint8_t>(8 * i), static_cast<std::uint8_t>(60 * set), 200, 255};
    };
    std::vector<rgba_colour> a, f = {clear}, b, y = {white, shade(20, 3), shade(21, 3)};
    for (int i = 0; i < 4; ++i) {
        a.insert(a.end(), {clear, shade(20, 0), shade(21, 0), clear});
        b.insert(b.end(), {white, shade(20, 3), shade(21, 3), white});
    }
    for (std::uint8_t i = 0; i < 13; ++i) f.push_back(shade(i, 1));
    f.insert(f.end(), {shade(12, 1), shade(12, 1)});
    for (std::uint8_t i = 0; i < 13; ++i) y.push_back(shade(i, 2));
    const std::vector<decoded_image> art =
        list_of(colour_image(8, 2, a), colour_image(8, 2, f), colour_image(8, 2, y), colour_image(8, 2, b));
    const made shared = make_of_all(many(true), art);
    ASSERT_EQ(shared.error, "");
    ASSERT_EQ(shared.what.blocks.size(), 2u);
    const share_summary& s = shared.what.sharing;
    EXPECT_EQ(shared.what.sprites[3].shares_pixels_of, 0u);
    EXPECT_EQ(s.bytes_shared, 8u);
    EXPECT_EQ(s.lined_up_shared, 0u);
    EXPECT_EQ(s.most_shared, 8u);
    EXPECT_EQ(s.unshared_swaps, 0u);
}

TEST(MakeShare, SummaryLines) {
    struct line_case {
        share_summary sharing;
        const char* text;
    };
    const line_case cases[] = {
        {{42, 14, 12104, 30720, 12104, 0, 0},
         "42 sprites share the pixels of 14 others: 12104 of 30720 pixel bytes, the most these CLUT blocks allow"},
        {{42, 14, 12104, 30720, 13000, 3, 0},
         "42 sprites share the pixels of 14 others: 12104 of 30720 pixel bytes, of at most 13000 these CLUT blocks "
         "allow; 3 palette swaps keep pixels of their own"},
        {{1, 1, 128, 384, 128, 1, 0},
         "1 sprite shares the pixels of 1 other: 128 of 384 pixel bytes, the most these CLUT blocks allow; 1 palette "
         "swap keeps pixels of its own"},
        {{}, "no two sprites have the same pixels"},
        {{0, 0, 0, 384, 0, 2, 0}, "no two sprites have the same pixels; 2 palette swaps keep pixels of their own"},
    };
    for (const line_case& c : cases) EXPECT_EQ(share_text(c.sharing), c.text);
}

TEST(MakeShare, NothingAlikeMakesTheBankOfNoSharing) {
    const std::vector<decoded_image> art = list_of(shape_a(clear, red, green, blue), shape_b(clear, red, green));
    for (const make_options& options : {many(true), one_block(true)}) {
        make_options without = options;
        without.share = false;
        const made shared = make_of_all(options, art), plain = make_of_all(without, art);
        ASSERT_EQ(shared.error, "");
        EXPECT_EQ(shared.bank, plain.bank);
        EXPECT_EQ(shared.what.sharing.sharing, 0u);
        EXPECT_EQ(shared.what.sharing.bytes_total, 8u);
        EXPECT_EQ(share_text(shared.what.sharing), "no two sprites have the same pixels");
    }
}

// Random swaps of a few shapes in random palettes of a pool of colours, so
// that the packer needs several blocks and swaps meet in and across them.
std::vector<decoded_image> random_swaps(std::uint32_t seed, std::size_t count) {
    std::mt19937 random(seed);
    std::vector<rgba_colour> pool;
    for (std::uint8_t i = 0; i < 40; ++i) pool.push_back({static_cast<std::uint8_t>(i * 6), 40, 200, 255});
    std::vector<std::vector<std::uint8_t>> shapes;
    for (std::size_t s = 0; s < 4; ++s) {
        std::vector<std::uint8_t> values(16);
        for (std::uint8_t& v : values) v = static_cast<std::uint8_t>(random() % 5);
        shapes.push_back(values);
    }
    std::vector<decoded_image> out;
    for (std::size_t k = 0; k < count; ++k) {
        const std::vector<std::uint8_t>& values = shapes[random() % shapes.size()];
        std::vector<rgba_colour> palette = {clear};
        while (palette.size() < 5) {
            const rgba_colour c = pool[random() % (random() % 2 ? 8 : pool.size())];
            if (std::find(palette.begin(), palette.end(), c) == palette.end()) palette.push_back(c);
        }
        std::vector<rgba_colour> pixels;
        for (const std::uint8_t v : values) pixels.push_back(palette[v]);
        out.push_back(colour_image(4, 4, pixels));
    }
    return out;
}

TEST(MakeShare, RandomSwapsKeepTheirBlocksAndDrawAsPainted) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        expect_shared_as_unshared(many(true), random_swaps(seed, 40), "seed " + std::to_string(seed));
    }
}

TEST(MakeShare, AFullBankOfRepeatsAndOfSwapsTakesLittleTime) {
    // 65,280 sprites of 2x1: one picture, and the same shape in many colours.
    std::vector<rgba_colour> repeats, swaps;
    for (std::size_t k = 0; k < 65280; ++k) {
        repeats.insert(repeats.end(), {red, clear});
        swaps.insert(
            swaps.end(),
            {rgba_colour{static_cast<std::uint8_t>(k % 251), static_cast<std::uint8_t>(k / 251), 7, 255}, clear});
    }
    make_options options = one_block(true);
    options.cell = cell_size{2, 1};
    options.keep_empty = true;
    const auto start = std::chrono::steady_clock::now();
    const made one = make_of_all(options, list_of(colour_image(2 * 65280, 1, repeats)));
    ASSERT_EQ(one.error, "");
    EXPECT_EQ(one.what.sharing.sharing, 65279u);
    EXPECT_EQ(one.what.sharing.owners, 1u);
    EXPECT_EQ(one.what.sharing.bytes_total - one.what.sharing.bytes_shared, 1u);
    options.many_blocks = true;
    options.pack_steps = 1000;
    const made many_colours = make_of_all(options, list_of(colour_image(2 * 65280, 1, swaps)));
    ASSERT_EQ(many_colours.error, "");
    EXPECT_EQ(many_colours.what.sharing.lined_up_shared, many_colours.what.sharing.bytes_shared);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace

}  // namespace bankjoin
