// SPDX-License-Identifier: MIT
// The maker's refusals of a caller's mistakes, which bankmake's driver never
// makes and so no end-to-end run shows: a buffer too small for the bank, a
// band of rows that is not whole cells, and blocks asked of a maker that did
// not keep the sprites' colours.
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace bankjoin {

namespace {

const rgba_colour red{255, 0, 0, 255};

// A colour image of width x height, every pixel red, holding `rows_held`
// rows at a time (all when 0).
decoded_image red_image(std::uint32_t width, std::uint32_t height, std::uint32_t rows_held = 0) {
    result<decoded_image> image = start_image(width, height, false, {}, rows_held);
    EXPECT_TRUE(image.ok());
    const std::vector<std::uint8_t> row(std::size_t{width} * 4, 0);
    std::vector<std::uint8_t> colours;
    for (std::uint32_t x = 0; x < width; ++x) colours.insert(colours.end(), red.begin(), red.end());
    const std::uint32_t held = rows_held == 0 ? height : rows_held;
    for (std::uint32_t y = 0; y < held; ++y) EXPECT_TRUE(put_colours(*image, y, 0, 1, colours.data(), width).ok());
    return std::move(*image);
}

}  // namespace

TEST(MakerApi, BufferAByteShortIsRefused) {
    for (const bool many_blocks : {false, true}) {
        make_options options;
        options.many_blocks = many_blocks;
        const bank_capacity capacity = image_capacity(16, 8, options);
        std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
        const std::span<std::uint8_t> short_one(buffer.data(), buffer.size() - 1);
        const result<bank_maker_handle> refused = start_bank(options, capacity, short_one);
        ASSERT_FALSE(refused.ok()) << many_blocks;
        EXPECT_EQ(refused.error.reason, "the buffer for the bank is too small");
        EXPECT_TRUE(start_bank(options, capacity, buffer).ok()) << many_blocks;
    }
}

TEST(MakerApi, BandOfRowsThatAreNotWholeCellsIsRefused) {
    make_options options;
    options.cell = cell_size{16, 8};
    const bank_capacity capacity = image_capacity(16, 24, options);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    struct {
        std::uint32_t rows_held;
        bool whole_cells;
    } cases[] = {{12, false}, {8, true}, {24, true}};
    for (const auto& c : cases) {
        result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
        ASSERT_TRUE(maker.ok());
        const decoded_image image = red_image(16, 24, c.rows_held);
        ASSERT_TRUE(begin_image(**maker, image, "tall.png").ok());
        const status added = add_rows(**maker, image);
        EXPECT_EQ(added.ok(), c.whole_cells) << c.rows_held;
        if (!c.whole_cells) {
            EXPECT_EQ(added.error.reason, "rows held that are not whole cells");
            EXPECT_EQ(added.error.file, "tall.png");
        }
    }
}

TEST(MakerApi, BlocksOfAMakerWithoutManyBlocksAreRefused) {
    const make_options options;  // one block: the sprites' colours are not kept
    const bank_capacity capacity = image_capacity(16, 8, options);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    ASSERT_TRUE(maker.ok());
    ASSERT_TRUE(add_image(**maker, red_image(16, 8), "a.png").ok());
    const status placed = place_in_blocks(**maker);
    ASSERT_FALSE(placed.ok());
    EXPECT_EQ(placed.error.reason, "the sprites' colours were not kept");
}

}  // namespace bankjoin
