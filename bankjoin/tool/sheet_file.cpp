// SPDX-License-Identifier: MIT
#include <bankjoin/tool/sheet_file.h>

#include <bankjoin/base/path_name.h>
#include <bankjoin/base/system_failure.h>

#include <bankjoin/files/whole_file.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

namespace bankjoin {

// Recognises a sheet description by its name, loads it together with the path of its image, and
// decodes a PNG into memory. Failures come back as results, and the first one ends the work. The
// reader passed to read_whole_png is used up row by row and then finished.
bool is_sheet_json(const std::string& name) {
    if (name.size() < 5) return false;
    std::string end = name.substr(name.size() - 5);
    for (char& c : end) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return end == ".json";
}

result<sheet_input> load_sheet_input(const std::string& name) {
    const result<whole_file> loaded = load_whole_file(name.c_str());
    if (!loaded) return loaded.error;
    result<sprite_sheet> parsed = parse_sprite_sheet(loaded->bytes());
    if (!parsed) return failure(parsed.error);
    sheet_input in;
    in.sheet = std::move(*parsed);
    // The prefix is joined as it is: for "art/a.json" naming "s.png" the path is "art/s.png".
    in.image = in.sheet.image[0] == '/' ? in.sheet.image : std::string(directory_prefix(name)) + in.sheet.image;
    return in;
}

result<decoded_image> read_whole_png(png_reader& reader) {
    const png_description& d = png_described(reader);
    const bool indexed = d.kind == png_kind::indexed;
    result<decoded_image> image = start_image(d.width, d.height, indexed, d.palette);
    if (!image) return image;
    // Room for four bytes a pixel, the RGBA case: width 100 takes 400 bytes. Indexed rows use the
    // same buffer.
    std::unique_ptr<std::uint8_t[]> row(new (std::nothrow) std::uint8_t[std::size_t{d.width} * 4]);
    if (!row) return out_of_memory();
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        // Each row brings its own place (y, x0, dx), so the loop counter is not used as the row's
        // position.
        const result<png_row_place> at = read_png_row(reader, row.get());
        if (!at) return at.error;
        if (indexed) {
            put_indices(*image, at->y, at->x0, at->dx, row.get(), at->count);
        } else if (status put = put_colours(*image, at->y, at->x0, at->dx, row.get(), at->count); !put.ok()) {
            return put.error;
        }
    }
    // A failure after the last row still discards the filled image.
    if (status finished = finish_png(reader); !finished.ok()) return finished.error;
    return image;
}

}  // namespace bankjoin
