// SPDX-License-Identifier: MIT
// The maker's repeats (sprites drawn alike, found and with --unique left
// out), the padding of odd widths, and what the refusals of sizes and of a
// 17th colour say.
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>
#include <tests/support/made_images.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

using bytes = std::vector<std::uint8_t>;

using test_image::blue;
using test_image::clear;
using test_image::colour_image;
using test_image::green;
using test_image::index_image;
using test_image::red;

using test_image::made;
using test_image::make_of;

// Returns one entry per sprite made, in the order made and counting through all the images, so a
// test can compare the whole list at once. The numbers in it are places in that order, not places
// in the bank.
std::vector<std::optional<std::size_t>> repeats_of(const made& m) {
    std::vector<std::optional<std::size_t>> out;
    for (const made_sprite& s : m.what.sprites) out.push_back(s.repeat_of);
    return out;
}

// Stands for a sprite with no earlier one drawn like it. Any other entry in the expected lists is
// the number of the sprite repeated.
constexpr std::optional<std::size_t> none = std::nullopt;

// No case here sets a cell size, so every image is one sprite and the numbers in repeat_of are
// places in the case's own image list. The images go through make_of together, and a later one
// that draws the same colours must name the earliest.
TEST(MakeRepeats, FoundByTheColoursDrawnWhateverGaveThem) {
    const decoded_image rgb = colour_image(2, 2, {red, green, clear, blue});
    const decoded_image rgb_again = colour_image(2, 2, {red, green, clear, blue});
    // Transparent is transparent whatever its other channels.
    const decoded_image other_clear = colour_image(2, 2, {red, green, {9, 9, 9, 0}, blue});
    // Differs from rgb in the last pixel alone, red where rgb has blue, so a comparison that
    // stopped early would take it for a repeat.
    const decoded_image one_off = colour_image(2, 2, {red, green, clear, red});
    const decoded_image wide = colour_image(4, 1, {red, green, clear, blue});  // the same pixel bytes, 4x1
    // The same colours by palette indices of their own order.
    const decoded_image indexed = index_image(2, 2, {blue, clear, red, green}, {2, 3, 1, 0});
    // Here 1, 2, 0, 3 pick red, green, clear, blue from this palette, and 2, 3, 1, 0 pick the same
    // from the one above. Neither the indices nor the order of the palette agree between the two,
    // only the colours drawn.
    const decoded_image indexed_too = index_image(2, 2, {clear, red, green, blue}, {1, 2, 0, 3});
    // One palette that holds red twice: other indices, the same colours.
    const std::vector<rgba_colour> twice = {clear, red, green, blue, red};
    const decoded_image first_red = index_image(2, 2, twice, {1, 2, 0, 3});
    // Index 4 is the second red of the palette, so this draws what first_red draws although the
    // first index differs.
    const decoded_image second_red = index_image(2, 2, twice, {4, 2, 0, 3});
    const decoded_image no_green = index_image(2, 2, twice, {1, 1, 0, 3});
    // The same indices, another palette: a palette swap draws otherwise.
    const decoded_image swapped = index_image(2, 2, {clear, blue, green, red}, {1, 2, 0, 3});
    // Each row lists its images in the order made and, for each, the sprite it must repeat. The
    // options decide how the entries are chosen, which must not change what counts as alike.
    const struct {
        const char* what;
        make_options options;
        std::vector<const decoded_image*> images;
        std::vector<std::optional<std::size_t>> repeat_of;
    } cases[] = {
        {"RGBA", {}, {&rgb, &one_off, &rgb_again, &other_clear}, {none, none, 0, 0}},
        {"another size", {}, {&rgb, &wide}, {none, none}},
        {"indexed beside RGBA", {}, {&rgb, &indexed}, {none, 0}},
        {"indices kept",
         [] {
             // The three images of this case have one palette, so a single block can serve them
             // while each pixel keeps its index. The repeat must then be found between index 1 and
             // index 4, both red.
             make_options o;
             o.rule = clut_rule::keep_indices;
             return o;
         }(),
         {&first_red, &no_green, &second_red},
         {none, none, 0}},
        {"indices kept, blocks of their own",
         [] {
             // With indices kept, the palettes of indexed_too, swapped and indexed put different
             // colours at the same index, so they cannot all go in one block.
             make_options o;
             o.rule = clut_rule::keep_indices;
             o.many_blocks = true;
             return o;
         }(),
         {&indexed_too, &swapped, &indexed, &swapped},
         {none, none, 0, 1}},
        {"colours in blocks of their own",
         [] {
             make_options o;
             o.many_blocks = true;
             return o;
         }(),
         {&rgb, &one_off, &indexed, &other_clear},
         {none, none, 0, 0}},
    };
    for (const auto& c : cases) {
        const made m = make_of(c.options, c.images);
        ASSERT_EQ(m.error, "") << c.what;
        EXPECT_EQ(repeats_of(m), c.repeat_of) << c.what;
        // Without the unique option a repeat is reported but stays in the bank, so the count is
        // still that of the images.
        EXPECT_EQ(m.what.bank_sprites, c.images.size()) << c.what;
    }
}

TEST(MakeRepeats, FoundInSpritesOfEverySize) {
    // Sprites of a few bytes are compared a pixel at a time, those of a
    // kilobyte and more by a table of what each byte draws: either way two
    // that draw the same are found, whatever indices gave them, and one
    // pixel or a palette swap tells two apart, wherever in the sprite.
    const std::vector<rgba_colour> twice = {clear, red, green, blue, red};
    // Red and blue change places, and index 4 follows index 1 as it does in the other palette. The
    // same indices therefore draw another picture.
    const std::vector<rgba_colour> swapped = {clear, blue, green, red, blue};
    make_options kept;
    kept.rule = clut_rule::keep_indices;
    make_options own_blocks = kept;
    own_blocks.many_blocks = true;
    // At two pixels to a byte these are sprites of 4, 1280 and 32385 bytes, so that both ways of
    // comparing are run.
    for (const auto& [width, height] : {std::pair{4u, 2u}, std::pair{64u, 40u}, std::pair{254u, 255u}}) {
        const std::size_t count = std::size_t{width} * height;
        bytes first(count), second(count);
        for (std::size_t i = 0; i < count; ++i) {
            // The row term i / width matters to the next line: without it the value 1 would fall
            // on odd i alone, and second would equal first. With it, odd rows have a 1 at even i,
            // as at i = 4 in the 4x2 sprite: (28 + 1) % 4 = 1.
            first[i] = static_cast<std::uint8_t>((i * 7 + i / width) % 4);  // clear, red, green, blue
            second[i] = first[i] == 1 && i % 2 == 0 ? 4 : first[i];         // the other red, every other time
        }
        bytes last_off = first;
        // Adding 1 modulo 4 always gives another of the four colours, so exactly one pixel, the
        // last, draws otherwise.
        last_off.back() = static_cast<std::uint8_t>((last_off.back() + 1) % 4);
        bytes first_off = second;
        // The first pixel is 0 at every size, since i = 0 gives 0, and becomes 1: clear turns red.
        // Had it been 4, the sum would give 1, the other red, and nothing would change in the
        // drawing.
        first_off.front() = static_cast<std::uint8_t>((first_off.front() + 1) % 4);
        const decoded_image a = index_image(width, height, twice, first);
        const decoded_image b = index_image(width, height, twice, second);
        const decoded_image c = index_image(width, height, twice, last_off);
        const decoded_image d = index_image(width, height, twice, first_off);
        const decoded_image e = index_image(width, height, swapped, first);
        const std::string size = std::to_string(width) + "x" + std::to_string(height);
        // All four images use one palette, so one block holds them. The sprites that are one pixel
        // off stand between a and its repeats, so the search must pass over near matches and still
        // name sprite 0.
        const made one_block = make_of(kept, {&a, &c, &d, &b, &a});
        ASSERT_EQ(one_block.error, "") << size;
        EXPECT_EQ(repeats_of(one_block), (std::vector<std::optional<std::size_t>>{none, none, none, 0, 0})) << size;
        // A palette swap needs a block of its own.
        const made own = make_of(own_blocks, {&a, &c, &d, &b, &e, &a});
        ASSERT_EQ(own.error, "") << size;
        // The swap at place 4 has the very indices of a but is no repeat, while a itself at place
        // 5 still finds sprite 0 behind it.
        EXPECT_EQ(repeats_of(own), (std::vector<std::optional<std::size_t>>{none, none, none, 0, none, 0})) << size;
    }
}

// Calls draws_alike directly, without making a bank, so its answer is tested for pairs that a
// difference in hash might otherwise keep from reaching it.
TEST(MakeRepeats, TwoSpritesDrawAlikeByTheEntriesTheirBytesDraw) {
    // Told apart or not once their hashes agree: by what each byte draws,
    // whether the bytes or the entries are the same or not.
    clut_block_entries plain{}, twice{}, other{};
    for (std::uint16_t v = 0; v < 16; ++v) {
        // The sixteen entries are all different, and other holds them in reverse, so other[15 - v]
        // is plain[v]. Value 1 in plain and value 14 in other both draw 0x8001.
        plain[v] = static_cast<std::uint16_t>(0x8000 | v);
        other[v] = static_cast<std::uint16_t>(0x8000 | (15 - v));
    }
    twice = plain;
    twice[5] = plain[3];  // values 3 and 5 draw one colour
    const bytes a = {0x12, 0x34, 0x56, 0x78};
    // The byte 0x34 holds the pixel values 3 and 4, and 0x54 holds 5 and 4. By plain the changed
    // pixel draws 0x8005 instead of 0x8003; by twice it draws 0x8003 either way.
    const bytes a_with_5 = {0x12, 0x54, 0x56, 0x78};  // a 3 made a 5
    const bytes b = {0x12, 0x34, 0x56, 0x79};
    // Worked by hand for the first byte: 1 and 2 become 14 and 13, so 0x12 becomes 0xed. Read
    // through other, every pixel draws what a draws through plain.
    const bytes mirrored = {0xed, 0xcb, 0xa9, 0x87};  // 15 - v of each pixel of a
    const struct {
        const char* what;
        const clut_block_entries* a_entries;
        const bytes* a_pixels;
        const clut_block_entries* b_entries;
        const bytes* b_pixels;
        bool alike;
    } cases[] = {
        {"the same bytes and entries", &plain, &a, &plain, &a, true},
        {"the same entries, one pixel other", &plain, &a, &plain, &b, false},
        {"the same entries, another value of the same colour", &twice, &a, &twice, &a_with_5, true},
        {"the same entries, another value of another colour", &plain, &a, &plain, &a_with_5, false},
        {"other bytes by other entries, drawing the same", &plain, &a, &other, &mirrored, true},
        {"the same bytes by other entries", &plain, &a, &other, &a, false},
    };
    for (const auto& c : cases) {
        // One length, in bytes and not pixels, serves both sprites, so the two pixel arrays of a
        // case must be equally long. All of them here are 4 bytes, or 8 pixels.
        EXPECT_EQ(draws_alike(*c.a_entries, c.a_pixels->data(), *c.b_entries, c.b_pixels->data(), c.a_pixels->size()),
                  c.alike)
            << c.what;
    }
}

// Checks the text of a repeat and the sprite numbers beside it, which count cells across images,
// while the text counts them from 0 in each image.
TEST(MakeRepeats, NamedAsMessagesNameTheirSprites) {
    const decoded_image a = colour_image(2, 1, {red, green});
    const decoded_image b = colour_image(2, 1, {green, red});
    // Three cells of 2x1, which become sprites 2, 3 and 4 after the one cell each of a and b. The
    // middle one repeats a, sprite 0, and the last repeats the first, sprite 2.
    const decoded_image cells = colour_image(6, 1, {blue, blue, red, green, blue, blue});
    make_options sliced;
    sliced.cell = cell_size{2, 1};
    const made m = make_of(sliced, {&a, &b, &cells});
    ASSERT_EQ(m.error, "");
    ASSERT_EQ(m.what.repeats.size(), 2u);
    EXPECT_EQ(m.what.repeat_count, 2u);
    EXPECT_EQ(m.what.repeats[0].text, "i2.png: cell 1 is i0.png: cell 0 again");
    // The original is in the same image, so its file name is not said again; the message above
    // names i0.png because the original is in another image.
    EXPECT_EQ(m.what.repeats[1].text, "i2.png: cell 2 is cell 0 again");
    EXPECT_EQ(m.what.repeats[1].sprite, 4u);
    EXPECT_EQ(m.what.repeats[1].of, 2u);
    // With no cell size the sprites are whole images, and the text leaves out the cell numbers.
    const made whole = make_of({}, {&a, &a});
    ASSERT_EQ(whole.what.repeats.size(), 1u);
    EXPECT_EQ(whole.what.repeats[0].text, "i1.png is i0.png again");
}

// The bank made with unique must be, byte for byte, the one made from the first of each picture in
// order of appearance. The report must still cover all six sprites made, those left out included.
TEST(MakeRepeats, UniqueMakesTheBankOfTheSpritesKept) {
    const decoded_image a = colour_image(2, 1, {red, green});
    const decoded_image b = colour_image(4, 1, {green, clear, blue, red});
    const decoded_image c = colour_image(2, 1, {blue, blue});
    for (const bool many : {false, true}) {
        make_options options;
        options.many_blocks = many;
        make_options unique = options;
        unique.unique = true;
        const made kept = make_of(unique, {&a, &b, &a, &c, &b, &a});
        const made expected = make_of(options, {&a, &b, &c});
        ASSERT_EQ(kept.error, "");
        EXPECT_EQ(kept.bank, expected.bank) << many;
        EXPECT_EQ(kept.what.bank_sprites, 3u);
        // These are places in the bank: c is made fourth but is the third kept, so its index is 2.
        // A repeat left out has the index of the sprite that stands for it.
        const std::vector<std::size_t> index = {0, 1, 0, 2, 1, 0};
        const std::vector<bool> left_out = {false, false, true, false, true, true};
        ASSERT_EQ(kept.what.sprites.size(), 6u);
        for (std::size_t k = 0; k < 6; ++k) {
            EXPECT_EQ(kept.what.sprites[k].index, index[k]) << k;
            EXPECT_EQ(kept.what.sprites[k].left_out, left_out[k]) << k;
            EXPECT_EQ(kept.what.sprites[k].block, kept.what.sprites[index[k]].block) << k;
            EXPECT_EQ(kept.what.images[k].first_sprite, k) << "images keep the order made";
        }
        // Without --unique the repeats stay, in their places.
        const made all = make_of(options, {&a, &b, &a, &c, &b, &a});
        EXPECT_EQ(all.what.bank_sprites, 6u);
        // Making the same images twice must also give the same bytes, so nothing in the bank may
        // vary from run to run.
        EXPECT_EQ(all.bank, make_of(options, {&a, &b, &a, &c, &b, &a}).bank);
        EXPECT_EQ(check_bank(all.bank)->header.pblk_count, 6u);
        for (std::size_t k = 0; k < 6; ++k) EXPECT_FALSE(all.what.sprites[k].left_out);
    }
}

TEST(MakeRepeats, UniqueNumbersTheSpritesKeptAfterTheRepeatsLeftOut) {
    // Two sets of 16 colours of their own: two CLUT blocks. Each sprite
    // comes twice, so that a kept one follows a repeat left out.
    std::vector<rgba_colour> reds, greens;
    // At i = 0 both sets hold opaque black, so together they have 31 different colours, still more
    // than the 16 of one block. Steps of 9 keep the colours of a set apart once they become CLUT
    // entries.
    for (std::uint8_t i = 0; i < 16; ++i) {
        reds.push_back({static_cast<std::uint8_t>(9 * i), 0, 0, 255});
        greens.push_back({0, static_cast<std::uint8_t>(9 * i), 0, 255});
    }
    const decoded_image a = colour_image(4, 4, reds), b = colour_image(4, 4, greens);
    make_options many;
    many.many_blocks = true;
    make_options unique = many;
    unique.unique = true;
    // The first b is made third but is the second kept, so numbering by order made would give it
    // index 2 instead of 1. A wrong number would also show in the bank, which is compared with one
    // made from a and b alone.
    const made kept = make_of(unique, {&a, &a, &b, &b});
    ASSERT_EQ(kept.error, "");
    EXPECT_EQ(kept.bank, make_of(many, {&a, &b}).bank);
    ASSERT_EQ(kept.what.sprites.size(), 4u);
    const std::size_t index[] = {0, 0, 1, 1};
    const bool left_out[] = {false, true, false, true};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(kept.what.sprites[k].index, index[k]) << k;
        EXPECT_EQ(kept.what.sprites[k].left_out, left_out[k]) << k;
    }
    EXPECT_NE(kept.what.sprites[0].block, kept.what.sprites[2].block);
    // The sprite left out reports the block of the one that stands for it, here the second block,
    // so the numbering of blocks must survive the gap too.
    EXPECT_EQ(kept.what.sprites[3].block, kept.what.sprites[2].block);
}

TEST(MakeRepeats, FoundAmongAsManySpritesAsABankHolds) {
    // 255 x 257 cells of 2x1: 65535 sprites, of 16 kinds.
    const std::uint32_t columns = 255, rows = 257;
    // All four are opaque, so no cell is wholly transparent and every one counts as a drawn
    // sprite.
    const rgba_colour four[] = {red, green, blue, {255, 255, 255, 255}};
    std::vector<rgba_colour> pixels;
    for (std::uint32_t y = 0; y < rows; ++y) {
        for (std::uint32_t x = 0; x < columns; ++x) {
            // The two digits of kind in base 4 choose the two pixels, so each of the 16 kinds is a
            // different pair: kind 6 is blue then green. As 7 is odd, the first 16 cells of row 0
            // already show every kind once.
            const std::uint32_t kind = (x * 7 + y * 3) % 16;
            pixels.push_back(four[kind % 4]);
            pixels.push_back(four[kind / 4]);
        }
    }
    const decoded_image sheet = colour_image(2 * columns, rows, pixels);
    make_options options;
    options.cell = cell_size{2, 1};
    options.unique = true;
    const made m = make_of(options, {&sheet});
    ASSERT_EQ(m.error, "");
    EXPECT_EQ(m.what.sprites.size(), 65535u);
    EXPECT_EQ(m.what.bank_sprites, 16u);
    EXPECT_EQ(m.what.repeat_count, 65535u - 16u);
    // The count covers all 65519 repeats, but the list of those with a text stops at its limit, so
    // the length of the list must not be used as the count.
    EXPECT_EQ(m.what.repeats.size(), repeats_with_text);
    // Each cell stands for the first cell of its kind.
    for (std::size_t k = 0; k < m.what.sprites.size(); k += 997) {
        const made_sprite& s = m.what.sprites[k];
        // A sprite without an original stands for itself, which lets the checks below run on first
        // cells and repeats alike.
        const std::size_t of = s.repeat_of.value_or(k);
        // Recomputes the kind from the cell number alone, with the remainder by columns as x and
        // the quotient as y, as in the loops that painted the sheet.
        const auto kind = [&](std::size_t cell) { return (cell % columns * 7 + cell / columns * 3) % 16; };
        EXPECT_EQ(kind(of), kind(k));
        // The sprite named must itself be in the bank. A repeat naming another repeat would point
        // at a sprite that was left out.
        EXPECT_FALSE(m.what.sprites[of].left_out);
    }
}

TEST(MakePad, OddWidthsTakeATransparentColumn) {
    make_options pad;
    pad.pad = true;
    make_options cells = pad;
    cells.cell = cell_size{16, 16};
    // A null options pointer means the defaults, and whole asks for the image as one frame, which
    // sets the cell size aside. With padding, 253 becomes 254 and just fits, while 255 would
    // become 256; that refusal still quotes the width the caller gave.
    const struct {
        std::uint32_t width, height;
        const make_options* options;
        bool whole;
        const char* refusal;  // "" when taken
    } cases[] = {
        {15, 16, nullptr, false, "15 pixels wide; a sprite's width must be even (--pad adds a transparent column)"},
        {15, 16, &pad, false, ""},
        {253, 255, &pad, true, ""},
        {255, 8, &pad, false, "255x8 is larger than a sprite can be (254x255); slice it with --cell"},
        {300, 64, nullptr, true, "300x64 is larger than a sprite can be (254x255)"},  // a frame: --cell would not help
        {31, 16, &cells, false, "31x16 does not divide into 16x16 cells"},            // cells are never padded
        {31, 16, &cells, true, ""},                                                   // but a frame is
    };
    const make_options plain;
    for (const auto& c : cases) {
        const make_options& o = c.options ? *c.options : plain;
        const status fits = check_image_size(c.width, c.height, o, c.whole);
        EXPECT_EQ(fits.ok() ? "" : fits.reason(), c.refusal) << c.width << "x" << c.height;
    }
    EXPECT_EQ(padded_width(15, pad), 16u);
    EXPECT_EQ(padded_width(16, pad), 16u);
    EXPECT_EQ(padded_width(15, plain), 15u);
    // The capacity is counted at the padded width: 16 x 2 pixels at two to a byte is 16 bytes,
    // where 15 x 2 would give 15. A buffer sized by it has room for the added column.
    EXPECT_EQ(image_capacity(15, 2, pad).pixel_bytes, 16u);
}

TEST(MakePad, ThePaddedImageDrawsTheImageThenNothing) {
    const decoded_image rgb = colour_image(3, 2, {red, green, blue, blue, clear, red});
    const result<decoded_image> wider = pad_image(rgb);
    ASSERT_TRUE(wider.ok());
    EXPECT_EQ(wider->width, 4u);
    for (std::uint32_t y = 0; y < 2; ++y) {
        for (std::uint32_t x = 0; x < 3; ++x) EXPECT_EQ(colour_at(*wider, x, y), colour_at(rgb, x, y));
        // Only the alpha of the added pixel is tested, since a transparent pixel draws nothing
        // whatever its other channels hold.
        EXPECT_EQ(colour_at(*wider, 3, y)[3], 0);
    }
    // An indexed image pads with its palette's first transparent entry...
    const decoded_image indexed = index_image(1, 1, {red, green, clear, clear}, {1});
    const result<decoded_image> by_index = pad_image(indexed);
    ASSERT_TRUE(by_index.ok());
    // The palette is not grown when it already has a transparent entry. Entries 2 and 3 are both
    // clear, and the lower one is used.
    EXPECT_EQ(by_index->colours.size(), 4u);
    EXPECT_EQ(id_at(*by_index, 0, 0), 1);
    EXPECT_EQ(id_at(*by_index, 1, 0), 2);
    // ... or one added after the last, while a palette has room for one.
    const decoded_image opaque = index_image(1, 1, {red, green}, {0});
    const result<decoded_image> grown = pad_image(opaque);
    ASSERT_TRUE(grown.ok());
    ASSERT_EQ(grown->colours.size(), 3u);
    EXPECT_EQ(id_at(*grown, 1, 0), 2);
    EXPECT_EQ(grown->colours[2][3], 0);
    // Pixel indices are one byte, so 256 entries leave no index for another. All of them are the
    // same red, which shows that entries are counted and not different colours.
    const decoded_image full = index_image(1, 1, std::vector<rgba_colour>(256, red), {0});
    const result<decoded_image> refused = pad_image(full);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error.reason,
              "--pad: the palette holds 256 colours and none is transparent, so no column can be added");
}

// A row of `count` opaque colours, each of a CLUT entry of its own, the
// first at x = 0.
std::vector<rgba_colour> ramp_pixels(std::uint32_t count) {
    std::vector<rgba_colour> pixels;
    // The red value is cast to a byte, so count must stay at 29 or below: 9 * 28 is 252, but 9 *
    // 29 is 261 and would wrap round to 5. The largest count used here is 28.
    for (std::uint32_t i = 0; i < count; ++i) pixels.push_back({static_cast<std::uint8_t>(9 * i), 0, 0, 255});
    return pixels;
}
decoded_image ramp(std::uint32_t count) { return colour_image(count, 1, ramp_pixels(count)); }

// Having many blocks does not lift the limit of 16, because a sprite draws from a single block.
// The message names the first colour too many and then lists all the sprite's colours, each with
// the pixel where it first appears.
TEST(MakeRefusals, ASeventeenthColourListsTheSpritesColours) {
    make_options many;
    many.many_blocks = true;
    // Two colours over the limit, so the list can be seen to go on past the 17th. That one is at x
    // = 16, where 9 * 16 = 144, or 0x90.
    const decoded_image seventeen = ramp(18);
    const made m = make_of(many, {&seventeen});
    EXPECT_EQ(m.error,
              "i0.png: pixel 16,0: colour #900000 is the 17th (a sprite holds 16 colours, transparency among them); "
              "its 18 colours: #000000 at 0,0, #090000 at 1,0, #120000 at 2,0, #1b0000 at 3,0, #240000 at 4,0, "
              "#2d0000 at 5,0, #360000 at 6,0, #3f0000 at 7,0, #480000 at 8,0, #510000 at 9,0, #5a0000 at 10,0, "
              "#630000 at 11,0, #6c0000 at 12,0, #750000 at 13,0, #7e0000 at 14,0, #870000 at 15,0, #900000 at 16,0, "
              "#990000 at 17,0; --cell slices an image into sprites of their own colours");
    // Past 24 the list is cut; a frame, made whole, is not sliced by --cell.
    const decoded_image many_colours = ramp(28);
    // The last argument has the image made whole, as a frame. The 24th colour, at x = 23, is 9 *
    // 23 = 207, or 0xcf, and 28 - 24 leaves 4 more; 0xd8 would be the 25th and must not appear.
    const made frame = make_of(many, {&many_colours}, true);
    const std::string& e = frame.error;
    EXPECT_NE(e.find("its 28 colours: #000000 at 0,0, "), std::string::npos) << e;
    EXPECT_NE(e.find(", #cf0000 at 23,0, and 4 more"), std::string::npos) << e;
    EXPECT_EQ(e.find("#d80000"), std::string::npos) << e;
    EXPECT_EQ(e.find("--cell"), std::string::npos) << e;
    // Colours that become one CLUT entry are one colour of the sprite.
    std::vector<rgba_colour> alike = ramp_pixels(17);
    // The near-black put in at x = 1 becomes the same CLUT entry as the black at x = 0, so 18
    // pixels give 17 colours. It is not listed, and the next colour moves from x = 1 to x = 2.
    alike.insert(alike.begin() + 1, rgba_colour{1, 0, 0, 255});
    const decoded_image rounded = colour_image(18, 1, alike);
    EXPECT_NE(make_of(many, {&rounded}).error.find("its 17 colours: #000000 at 0,0, #090000 at 2,0"),
              std::string::npos);
    // A cell lists its own colours, where they stand in the image.
    make_options cells = many;
    cells.cell = cell_size{18, 1};
    // The first cell is plain red and passes, so the refusal comes from cell 1. Its ramp starts at
    // x = 18 of the sheet, which puts the 17th colour at 18 + 16 = 34.
    std::vector<rgba_colour> two = std::vector<rgba_colour>(18, red);
    for (const rgba_colour& c : ramp_pixels(18)) two.push_back(c);
    const decoded_image sheet = colour_image(36, 1, two);
    const made cell = make_of(cells, {&sheet});
    EXPECT_NE(cell.error.find("cell 1: pixel 34,0: colour #900000 is the 17th of the cell (a sprite holds 16 "
                              "colours, transparency among them); its 18 colours: #000000 at 18,0, "),
              std::string::npos)
        << cell.error;
    // The image is already sliced, so the advice to slice it is left out.
    EXPECT_EQ(cell.error.find("--cell"), std::string::npos) << cell.error;
}

}  // namespace

}  // namespace bankjoin
