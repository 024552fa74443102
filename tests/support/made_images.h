// SPDX-License-Identifier: MIT
// Decoded images built in memory for the maker's tests: a picture of RGBA
// colours, or of palette indices with their palette, each given row by row
// as a list of pixels, and the colours the tests draw with.
#pragma once

#include <bankjoin/base/rgba_colour.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/make_bank.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bankjoin::test_image {

inline const rgba_colour clear{0, 0, 0, 0};
inline const rgba_colour red{255, 0, 0, 255};
inline const rgba_colour green{0, 255, 0, 255};
inline const rgba_colour blue{0, 0, 255, 255};
inline const rgba_colour black{0, 0, 0, 255};
inline const rgba_colour white{255, 255, 255, 255};

// `pixels` holds width x height colours, the rows from the top.
inline decoded_image colour_image(std::uint32_t width, std::uint32_t height, const std::vector<rgba_colour>& pixels) {
    result<decoded_image> image = start_image(width, height, false, {});
    EXPECT_TRUE(image.ok());
    for (std::uint32_t y = 0; y < height; ++y) {
        std::vector<std::uint8_t> row;
        for (std::uint32_t x = 0; x < width; ++x) {
            const rgba_colour& c = pixels[y * width + x];
            row.insert(row.end(), c.begin(), c.end());
        }
        EXPECT_TRUE(put_colours(*image, y, 0, 1, row.data(), width).ok());
    }
    return std::move(*image);
}

// `indices` holds width x height palette indices, the rows from the top.
inline decoded_image index_image(std::uint32_t width, std::uint32_t height, const std::vector<rgba_colour>& palette,
                                 const std::vector<std::uint8_t>& indices) {
    result<decoded_image> image = start_image(width, height, true, palette);
    EXPECT_TRUE(image.ok());
    for (std::uint32_t y = 0; y < height; ++y) put_indices(*image, y, 0, 1, &indices[y * width], width);
    return std::move(*image);
}

// A bank made of images as bankmake makes one: the bank's bytes (a copy, so
// that they outlive the maker's buffer) and what the maker said of it, or the
// error ("" when made).
struct made {
    std::string error;
    std::vector<std::uint8_t> bank;
    made_bank what;  // its `bytes` emptied: they were the buffer's
};

// A bank of the images, named i0.png, i1.png, ..., each whole or sliced as
// the options say; with many_blocks placed in blocks.
inline made make_of(const make_options& options, const std::vector<const decoded_image*>& images, bool whole = false) {
    bank_capacity capacity;
    make_options sized = options;
    if (whole) sized.cell.reset();
    for (const decoded_image* image : images) {
        const bank_capacity more = image_capacity(image->width, image->height, sized);
        capacity.sprites += more.sprites;
        capacity.pixel_bytes += more.pixel_bytes;
    }
    made got;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bank_buffer_size(capacity, options)));
    result<bank_maker_handle> maker = start_bank(options, capacity, buffer);
    if (!maker) return {maker.error.reason, {}, {}};
    for (std::size_t i = 0; i < images.size(); ++i) {
        const status added = add_image(**maker, *images[i], "i" + std::to_string(i) + ".png", whole);
        if (!added.ok()) return {added.error.file.value_or("?") + ": " + added.reason(), {}, {}};
    }
    if (options.many_blocks) {
        if (const status placed = place_in_blocks(**maker); !placed.ok()) return {placed.reason(), {}, {}};
    }
    got.what = finish_bank(**maker);
    got.bank.assign(got.what.bytes.begin(), got.what.bytes.end());
    got.what.bytes = {};
    return got;
}

// The same of images held in a list.
inline made make_of_all(const make_options& options, const std::vector<decoded_image>& images) {
    std::vector<const decoded_image*> each;
    for (const decoded_image& image : images) each.push_back(&image);
    return make_of(options, each);
}

}  // namespace bankjoin::test_image
