// SPDX-License-Identifier: MIT
// bankinfo's pictures saved the careful way, read back as they were drawn.
#include <bankjoin/png/png_read.h>
#include <tests/support/png_file.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace bankjoin {

namespace {

using BankinfoPngFile = TempDir;

TEST_F(BankinfoPngFile, APictureIsSavedEnlargedPixelByPixel) {
    // 2 x 2 pixels at scale 2: each a square of 2 x 2, read back as stored.
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 0, 7, 8, 9, 128, 10, 11, 12, 255};
    ASSERT_TRUE(save_png(path("big.png").c_str(), rgba, 2, 2, 2).ok());
    result<png_reader_handle> opened = open_png_file(path("big.png").c_str());
    ASSERT_TRUE(opened.ok());
    ASSERT_EQ(png_described(**opened).width, 4u);
    ASSERT_EQ(png_described(**opened).height, 4u);
    for (std::uint32_t y = 0; y < 4; ++y) {
        std::vector<std::uint8_t> row(16);
        ASSERT_TRUE(read_png_row_as_stored(**opened, row.data()).ok());
        std::vector<std::uint8_t> want;
        for (std::uint32_t x = 0; x < 4; ++x) {
            const std::uint8_t* p = &rgba[(y / 2 * 2 + x / 2) * 4];
            want.insert(want.end(), p, p + 4);
        }
        EXPECT_EQ(row, want) << "row " << y;
    }
    EXPECT_TRUE(finish_png(**opened).ok());
}

}  // namespace

}  // namespace bankjoin
