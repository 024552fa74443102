// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankmake_inputs.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/base/path_name.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/base/words.h>
#include <bankjoin/make/make_summary.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/make/sheet_frames.h>
#include <bankjoin/palette/palette_file.h>
#include <bankjoin/tool/messages.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace bankjoin {

bool is_stream(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

result<png_reader_handle> open_image(input_cache& cache, const std::string& name) {
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) return open_png_memory(bytes.bytes());
    }
    if (is_stream(name)) {
        input_shape png;
        png.start_size = png_signature_size;
        png.judge_start = check_png_signature;
        result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, png);
        if (!loaded) return loaded.error;
        cache.streamed.emplace_back(name, std::move(*loaded));
        return open_png_memory(cache.streamed.back().second.bytes());
    }
    return open_png_file(name.c_str());
}

namespace {

bool is_kept(const input_cache& cache, const std::string& name) {
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) return true;
    }
    return false;
}

std::int64_t nanoseconds(const timespec& t) { return std::int64_t{t.tv_sec} * 1000000000 + t.tv_nsec; }

}  // namespace

file_seen see_file(const std::string& name) {
    file_seen seen;
    if (is_stream(name)) {
        seen.kept = true;
        return seen;
    }
    struct stat st;
    if (stat(name.c_str(), &st) != 0) return seen;
    seen.exists = true;
    seen.dev = st.st_dev;
    seen.ino = st.st_ino;
    seen.size = static_cast<std::uint64_t>(st.st_size);
    seen.mtime_ns = nanoseconds(st.st_mtim);
    seen.ctime_ns = nanoseconds(st.st_ctim);
    return seen;
}

status check_unchanged(const input_cache& cache, const std::string& name, const file_seen& first) {
    if (first.kept && is_kept(cache, name)) return done();
    const file_seen now = see_file(name);
    if (now.kept == first.kept && now.exists == first.exists && now.dev == first.dev && now.ino == first.ino &&
        now.size == first.size && now.mtime_ns == first.mtime_ns && now.ctime_ns == first.ctime_ns) {
        return done();
    }
    return fail_in(name, "changed while bankmake was reading it");
}

bool same_png_header(const png_description& first, const png_description& again) {
    return first.width == again.width && first.height == again.height && first.kind == again.kind &&
           first.bit_depth == again.bit_depth && first.interlaced == again.interlaced && first.palette == again.palette;
}

result<png_reader_handle> open_image_again(input_cache& cache, const std::string& name, const file_seen& first,
                                           const png_description& header) {
    // Checked before the file is opened too: a FIFO put in its place would
    // hold the run.
    if (status same = check_unchanged(cache, name, first); !same.ok()) return same.error;
    result<png_reader_handle> opened = open_image(cache, name);
    if (status same = check_unchanged(cache, name, first); !same.ok()) return same.error;
    if (!opened) return blamed_on(name, opened.error);
    if (!same_png_header(header, png_described(**opened))) {
        return fail_in(name, "changed while bankmake was reading it");
    }
    return opened;
}

result<std::vector<std::uint8_t>> input_bytes(input_cache& cache, const std::string& name) {
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) return std::vector<std::uint8_t>(bytes.bytes().begin(), bytes.bytes().end());
    }
    result<whole_file> loaded = load_whole_file(name.c_str());
    if (!loaded) return loaded.error;
    return std::vector<std::uint8_t>(loaded->bytes().begin(), loaded->bytes().end());
}

result<decoded_image> start_png_image(const png_description& description, std::uint32_t band_rows, bool as_stored) {
    const bool indexed = description.kind == png_kind::indexed;
    const std::uint32_t rows = description.interlaced ? description.height : band_rows;
    if (as_stored && indexed && !description.interlaced && description.bit_depth < 8) {
        return start_stored_indices(description.width, description.height,
                                    static_cast<std::uint8_t>(description.bit_depth), description.palette, rows);
    }
    return start_image(description.width, description.height, indexed, description.palette, rows);
}

namespace {

// A PNG's rows read one by one into an image: straight into place for an
// indexed image that is not interlaced, through one row otherwise.
struct row_reader {
    png_reader& reader;
    decoded_image& image;
    bool interlaced = false, in_place = false, as_stored = false;
    std::unique_ptr<std::uint8_t[]> row;
    std::uint64_t rows_read = 0;  // of the file, every pass
};

result<row_reader> start_reading_rows(png_reader& reader, decoded_image& image) {
    const png_description& description = png_described(reader);
    row_reader r{reader,  image, description.interlaced, image.indexed && !description.interlaced, image.index_bits < 8,
                 nullptr, 0};
    if (!r.in_place) {
        r.row.reset(new (std::nothrow) std::uint8_t[std::size_t{description.width} * 4]);
        if (!r.row) return out_of_memory();
    }
    return r;
}

// Reads the next row of the file. Not interlaced, it is row rows_read of
// the picture, which the image must hold.
status read_next_row(row_reader& r) {
    std::uint8_t* into = r.in_place ? index_row(r.image, static_cast<std::uint32_t>(r.rows_read)) : r.row.get();
    const result<png_row_place> at =
        r.as_stored ? read_png_row_as_stored(r.reader, into) : read_png_row(r.reader, into);
    if (!at) return at.error;
    ++r.rows_read;
    if (r.in_place) return done();
    if (r.image.indexed) {
        put_indices(r.image, at->y, at->x0, at->dx, into, at->count);
        return done();
    }
    return put_colours(r.image, at->y, at->x0, at->dx, into, at->count);
}

}  // namespace

status pump_png_rows(png_reader& reader, decoded_image& image, const band_taker& take_band) {
    result<row_reader> rows = start_reading_rows(reader, image);
    if (!rows) return rows.error;
    const png_description& description = png_described(reader);
    const std::uint32_t band = image.rows_held;
    const std::uint64_t count = png_row_count(description);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (status read = read_next_row(*rows); !read.ok()) return read;
        if (!description.interlaced && (k + 1) % band == 0) {
            if (status taken = take_band(image); !taken.ok()) return taken;
            if (k + 1 < description.height) move_to_rows(image, static_cast<std::uint32_t>(k + 1));
        }
    }
    if (description.interlaced) {
        if (status taken = take_band(image); !taken.ok()) return taken;
    }
    return finish_png(reader);
}

std::uint32_t frame_rows(const sheet_frame& frame) { return frame.rotated ? frame.frame.w : frame.frame.h; }

std::uint32_t sheet_band_rows(const png_description& description, std::span<const sheet_frame> frames) {
    if (description.interlaced) return description.height;
    std::uint32_t tallest = 1;
    for (const sheet_frame& frame : frames) tallest = std::max(tallest, frame_rows(frame));
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(description.height, std::uint64_t{tallest} * 2));
}

status pump_png_frames(png_reader& reader, decoded_image& image, std::span<const sheet_frame> frames,
                       const frame_taker& take_frame) {
    result<row_reader> rows = start_reading_rows(reader, image);
    if (!rows) return rows.error;
    const png_description& description = png_described(reader);
    const std::uint64_t count = png_row_count(description);
    // The frames from the top of the picture down, those that start on one
    // row in their order.
    std::vector<std::size_t> by_top(frames.size());
    for (std::size_t k = 0; k < frames.size(); ++k) by_top[k] = k;
    std::stable_sort(by_top.begin(), by_top.end(),
                     [&](std::size_t a, std::size_t b) { return frames[a].frame.y < frames[b].frame.y; });
    if (description.interlaced) {
        // Every pass comes across the whole picture: held whole.
        while (rows->rows_read < count) {
            if (status read = read_next_row(*rows); !read.ok()) return read;
        }
    }
    for (const std::size_t k : by_top) {
        const sheet_frame& frame = frames[k];
        // The rows of the frame that lie in the picture; one that does not
        // lie inside is refused by the taker, from the rows held.
        const std::uint32_t top = std::min(frame.frame.y, description.height);
        const std::uint32_t bottom = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(description.height, std::uint64_t{top} + frame_rows(frame)));
        while (!description.interlaced && rows->rows_read < bottom) {
            const auto y = static_cast<std::uint32_t>(rows->rows_read);
            // The band holds the rows from the frame's top on, or from the
            // next row to read when the frame lies below it.
            if (y >= image.first_row + image.rows_held) slide_to_rows(image, std::min(top, y));
            if (status read = read_next_row(*rows); !read.ok()) return read;
        }
        if (status taken = take_frame(k, image); !taken.ok()) return taken;
    }
    while (rows->rows_read < count) {
        const auto y = static_cast<std::uint32_t>(rows->rows_read);
        if (y >= image.first_row + image.rows_held) slide_to_rows(image, y);
        if (status read = read_next_row(*rows); !read.ok()) return read;
    }
    return finish_png(reader);
}

bool is_sheet_json(const std::string& name) {
    if (name.size() < 5) return false;
    std::string end = name.substr(name.size() - 5);
    for (char& c : end) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return end == ".json";
}

namespace {

// A sheet's JSON starts with '{', after white space or a byte-order mark;
// anything else is refused as the whole file would be.
status check_sheet_json_start(std::span<const std::uint8_t> start) {
    if (start.empty() || start[0] == '{' || start[0] == ' ' || start[0] == '\t' || start[0] == '\n' ||
        start[0] == '\r' || start[0] == 0xef) {
        return done();
    }
    const result<sprite_sheet> parsed = parse_sprite_sheet(start);
    return parsed ? fail("not a sprite-sheet description") : status(parsed.error);
}

std::string sheet_json_too_long(std::uint64_t length, bool more) {
    const std::string most = std::to_string(max_sheet_json_size >> 20) + " MiB";
    return (more ? "more than " + most : "is " + plural(length, "byte", "bytes") + ", more than " + most) +
           "; not a sprite-sheet description";
}

}  // namespace

result<sheet_input> load_sheet_input(input_cache& cache, const std::string& name) {
    const whole_file* text = nullptr;
    for (const auto& [streamed, bytes] : cache.streamed) {
        if (streamed == name) text = &bytes;
    }
    whole_file loaded_here;
    if (!text) {
        input_shape json;
        json.most = max_sheet_json_size;
        json.too_long = sheet_json_too_long;
        json.start_size = 1;
        json.judge_start = check_sheet_json_start;
        result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, json);
        if (!loaded) return loaded.error;
        if (is_stream(name)) {
            cache.streamed.emplace_back(name, std::move(*loaded));
            text = &cache.streamed.back().second;
        } else {
            loaded_here = std::move(*loaded);
            text = &loaded_here;
        }
    }
    result<sprite_sheet> parsed = parse_sprite_sheet(text->bytes());
    if (!parsed) return failure(parsed.error);
    sheet_input sheet;
    sheet.sheet = std::move(*parsed);
    sheet.image =
        sheet.sheet.image[0] == '/' ? sheet.sheet.image : std::string(directory_prefix(name)) + sheet.sheet.image;
    return sheet;
}

result<bank_input> read_bank_input(input_cache& cache, const std::string& name) {
    result<std::vector<std::uint8_t>> bytes = input_bytes(cache, name);
    if (!bytes) return bytes.error;
    bank_input bank;
    bank.bytes = std::move(*bytes);
    const std::span<const std::uint8_t> view(bank.bytes);
    if (view.size() < header_size && !other_kind_of_file(view)) {
        return fail("not a PNG file, nor a sprite bank (" + plural(view.size(), "byte", "bytes") +
                    "; a bank has at least " + std::to_string(header_size) + ")");
    }
    // A bank whose sprites share pixel data is read as any other: each
    // sprite from its own pixel_data_at, to be made afresh.
    const result<shared_bank_parts> checked = check_shared_bank(view);
    if (!checked && other_kind_of_file(view)) return checked.error;  // "is a JSON file, not a sprite bank"
    if (!checked) return fail("not a PNG file, nor a sprite bank (" + checked.error.reason + ")");
    bank.parts = checked->parts;
    bank.blocks = clut_blocks_present(view, bank.parts);
    bank.plan = plan_extraction(name, view, bank.parts);
    return bank;
}

namespace {

// --clut: every CLUT block of the bank (the first, for an empty bank), and
// its name as messages show it.
status read_given_blocks(const std::string& name, make_options& settings) {
    const result<whole_file> loaded = load_whole_file(name.c_str());
    if (!loaded) return blamed_on(name, loaded.error);
    // Only the CLUT blocks are taken: a bank that shares pixel data will do.
    const result<shared_bank_parts> checked = check_shared_bank(loaded->bytes());
    if (!checked) return blamed_on(name, checked.error);
    const bank_parts* const parts = &checked->parts;
    const std::size_t blocks = clut_blocks_present(loaded->bytes(), *parts);
    for (std::size_t b = 0; b < std::max<std::size_t>(blocks, 1); ++b) {
        clut_block_entries block;
        for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
            block[i] = clut_entry_at(loaded->data.get() + parts->clut_at + b * clut_block_size, i);
        }
        settings.given_cluts.push_back(block);
    }
    settings.given_clut = settings.given_cluts.front();
    settings.given_clut_name = quoted_name(name);
    return done();
}

// --clut of a palette file (palette/): its colours 16 to a block, the key
// colour and a .act file's transparent index transparent. Not a byte more
// than a palette may hold is read.
status read_given_palette(const std::string& name, palette_format format, make_options& settings) {
    input_shape palette;
    palette.most = max_palette_file_size;
    palette.too_long = [](std::uint64_t length, bool more) {
        const std::string most = std::to_string(max_palette_file_size >> 20) + " MiB";
        return more ? "gives more than " + most + " without ending; not a palette file"
                    : "is " + std::to_string(length) + " bytes, more than " + most + "; not a palette file";
    };
    const result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, palette);
    if (!loaded) return blamed_on(name, loaded.error);
    const result<palette_colours> colours = read_palette(format, loaded->bytes());
    if (!colours) return blamed_on(name, colours.error);
    std::optional<palette_rgb> key;
    if (const std::optional<rgba_colour>& c = settings.key_colour) key = palette_rgb{(*c)[0], (*c)[1], (*c)[2]};
    settings.given_cluts = palette_blocks(*colours, key);
    settings.given_clut = settings.given_cluts.front();
    settings.given_clut_name = quoted_name(name);
    return done();
}

// Looking at the inputs: what is found, and whether every image is indexed
// so far.
struct input_survey {
    image_inputs& found;
    const bankmake_outputs& outputs;
    input_cache& cache;
    bool every_image_indexed = true;
};

// A sprite sheet: its description read, the sheet's header, every frame
// inside the sheet and of a size a sprite can be.
status look_at_sheet(input_survey& survey, bankmake_input& input) {
    result<sheet_input> sheet = load_sheet_input(survey.cache, input.name);
    if (!sheet) return blamed_on(input.name, sheet.error);
    if (status apart = refuse_if_output(survey.outputs, sheet->image); !apart.ok()) return apart;
    survey.found.read_files.push_back(sheet->image);
    const result<png_reader_handle> opened = open_image(survey.cache, sheet->image);
    // A sheet that cannot be opened at all is the JSON's fault as much as
    // the file system's: it says where the name came from.
    if (!opened && opened.error.kind == failure_kind::system && !opened.error.file) {
        return fail_in(input.name, "\"meta.image\" names " + quoted_name(sheet->image) + ": " + opened.error.reason);
    }
    if (!opened) return blamed_on(sheet->image, opened.error);
    input.png_seen = see_file(sheet->image);
    const png_description& description = png_described(**opened);
    make_options frame_sizes = survey.found.settings;  // frames are sprites whole, never sliced
    frame_sizes.cell.reset();
    const std::string sheet_name = quoted_name(sheet->image);
    for (const sheet_frame& frame : sheet->sheet.frames) {
        if (const status inside = check_frame_in_sheet(frame, description.width, description.height, sheet_name);
            !inside.ok()) {
            return fail_in(input.name, frame_label(frame.name) + ": " + inside.reason());
        }
        if (const status fits = check_image_size(frame.source_w, frame.source_h, frame_sizes, true); !fits.ok()) {
            return fail_in(input.name, frame_label(frame.name) + ": " + fits.reason());
        }
        survey.found.capacity.add(image_capacity(frame.source_w, frame.source_h, frame_sizes));
    }
    survey.every_image_indexed = survey.every_image_indexed && description.kind == png_kind::indexed;
    input.png = description;
    input.sheet = std::move(*sheet);
    return done();
}

// A bank: read whole and checked, every sprite of a size a sprite can be.
status look_at_bank(input_survey& survey, bankmake_input& input, const file_seen& seen) {
    result<bank_input> bank = read_bank_input(survey.cache, input.name);
    if (!bank) return blamed_on(input.name, bank.error);
    // The bytes read must be those of the file that was no PNG.
    if (status same = check_unchanged(survey.cache, input.name, seen); !same.ok()) return same;
    for (const extracted_sprite& sprite : bank->plan.sprites) {
        if (const status fits = check_image_size(sprite.width, sprite.height, {}, true); !fits.ok()) {
            return fail_in(input.name, "sprite " + std::to_string(sprite.index) + ": " + fits.reason());
        }
        survey.found.capacity.add(image_capacity(sprite.width, sprite.height, {}));
    }
    input.bank = std::move(*bank);
    return done();
}

// A PNG image, by its header; or, when it is no PNG file, a bank.
status look_at_image_or_bank(input_survey& survey, bankmake_input& input) {
    const file_seen seen = see_file(input.name);  // for a bank, what its bytes must come from
    const result<png_reader_handle> opened = open_image(survey.cache, input.name);
    if (opened) {
        const png_description& description = png_described(**opened);
        const make_options& settings = survey.found.settings;
        if (const status fits = check_image_size(description.width, description.height, settings); !fits.ok()) {
            return blamed_on(input.name, fits.error);
        }
        survey.found.capacity.add(image_capacity(description.width, description.height, settings));
        survey.every_image_indexed = survey.every_image_indexed && description.kind == png_kind::indexed;
        input.png = description;
        input.png_seen = see_file(input.name);
        return done();
    }
    if (opened.error.kind != failure_kind::not_png) return blamed_on(input.name, opened.error);
    // A stream is judged by its first bytes and read no further: it gives
    // them only once, and may never end.
    if (is_stream(input.name)) return fail_in(input.name, "not a PNG file, and a stream is not read as a sprite bank");
    return look_at_bank(survey, input, seen);
}

// The most the rows lent the bank's room may take past the sprites made of
// them: they stay until the image is read, where rows of their own would
// be given back as they are read.
constexpr std::uint64_t most_rows_past_sprites = std::uint64_t{4} << 20;

// Whether the rows of a PNG held whole can lie in the bank's room past its
// pixel data: a band of rows makes no more bytes of sprites than the rows
// take (4 bits a pixel or more), so that the sprites made of one band stay
// behind the row above the next; and the rows take at most
// most_rows_past_sprites more than the sprites (an 8-bit sheet of 16 Mpx
// takes 8 MiB more, and is read into rows of its own).
bool rows_can_share_the_bank(const png_description& description, const make_options& settings) {
    const std::size_t row = png_stored_row_bytes(description, description.width);
    const std::uint64_t rows = std::uint64_t{description.height} * (row + 1);
    const std::uint64_t sprites = image_capacity(description.width, description.height, settings).pixel_bytes;
    return !description.interlaced && 2 * row >= description.width && rows <= sprites + most_rows_past_sprites;
}

// Gives the whole pages of `lent` from `from` on back to the system: what
// they held is not needed again, and they read as zeros if touched again.
void give_back_past(std::span<std::uint8_t> lent, const std::uint8_t* from) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = (reinterpret_cast<std::uintptr_t>(from) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(lent.data() + lent.size()) / page * page;
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

// The bytes left between the pixel data and the rows lent the room: the
// row above the next band stays clear of the sprites even as the band's
// last cells are made.
std::size_t shared_rows_margin(const png_description& description) {
    return 2 * (png_stored_row_bytes(description, description.width) + 1);
}

// Adds one image, decoded a row of cells at a time.
status add_png(input_cache& cache, bank_maker& maker, const make_options& settings, const bankmake_input& input) {
    const std::string& name = input.name;
    result<png_reader_handle> opened = open_image_again(cache, name, input.png_seen, *input.png);
    if (!opened) return opened.error;
    png_reader& reader = **opened;
    const png_description& description = png_described(reader);
    const image_label label(name, quoted_name(name));
    if (!settings.cell && padded_width(description.width, settings) != description.width) {
        // Padded: held whole, and made one column wider.
        result<decoded_image> whole = start_png_image(description, description.height, false);
        if (!whole) return whole.error;
        const band_taker keep_whole = [](const decoded_image&) { return done(); };
        if (status pumped = pump_png_rows(reader, *whole, keep_whole); !pumped.ok()) return pumped;
        result<decoded_image> padded = pad_image(*whole);
        if (!padded) return fail_at(label, padded.error.reason);
        if (settings.rule == clut_rule::keep_indices && padded->indexed &&
            id_at(*padded, description.width, 0) >= clut_entries_per_block) {
            return fail_at(label, "--pad: the palette has no transparent entry among its first " +
                                      std::to_string(clut_entries_per_block) +
                                      " to pad with (--remap builds the CLUT from the colours)");
        }
        return add_image(maker, *padded, label);
    }
    result<decoded_image> image =
        start_png_image(description, settings.cell ? settings.cell->height : description.height, true);
    if (!image) return image.error;
    if (status begun = begin_image(maker, *image, label); !begun.ok()) return begun;
    // Held whole, the rows are inflated into the pages the sprites take
    // next, when they fit: a sheet's pages are first touched once.
    std::span<std::uint8_t> lent;
    if (const std::uint64_t held = png_held_rows_size(reader);
        rows_can_share_the_bank(description, settings) && held > 0) {
        const std::span<std::uint8_t> room = room_past_pixels(maker);
        const std::size_t margin = shared_rows_margin(description);
        if (room.size() >= margin + held) {
            lent = room.first(static_cast<std::size_t>(margin + held));
            png_hold_rows_in(reader, lent.subspan(margin));
        }
    }
    const band_taker add_band = [&maker](const decoded_image& band) { return add_rows(maker, band); };
    const status pumped = pump_png_rows(reader, *image, add_band);
    // The rows past the sprites made of them go back to the system: rows of
    // 8 bits a pixel take twice the sprites' bytes.
    if (!lent.empty()) give_back_past(lent, room_past_pixels(maker).data());
    if (!pumped.ok()) return pumped;
    end_image(maker);
    return done();
}

// Adds the sprites of a bank, each an indexed image of its own whose palette
// is its CLUT block. Sprites without pixels are left out.
status add_bank(bank_maker& maker, const bankmake_input& input) {
    const bank_input& bank = *input.bank;
    for (const extracted_sprite& sprite : bank.plan.sprites) {
        const std::vector<std::uint8_t> indices = sprite_indices(bank.bytes, sprite);
        result<decoded_image> image = start_image(sprite.width, sprite.height, true, sprite.palette);
        if (!image) return image.error;
        for (std::uint32_t y = 0; y < sprite.height; ++y) {
            put_indices(*image, y, 0, 1, indices.data() + std::size_t{y} * sprite.width, sprite.width);
        }
        const image_label label(input.name, quoted_name(input.name), "sprite " + std::to_string(sprite.index));
        if (status added = add_image(maker, *image, label, true); !added.ok()) return added;
    }
    return done();
}

// Adds each frame of a sprite sheet as a sprite, in the order of the
// description, the sheet decoded a band of rows at a time (pump_png_frames).
// A frame taken before those above it in the description waits, made into
// its own image, until they are added.
status add_sheet(input_cache& cache, bank_maker& maker, const make_options& settings, const bankmake_input& input) {
    const std::string& json = input.name;
    const sheet_input& sheet = *input.sheet;
    const std::vector<sheet_frame>& frames = sheet.sheet.frames;
    result<png_reader_handle> opened = open_image_again(cache, sheet.image, input.png_seen, *input.png);
    if (!opened) return opened.error;
    const png_description& description = png_described(**opened);
    result<decoded_image> band = start_png_image(description, sheet_band_rows(description, frames), false);
    if (!band) return blamed_on(sheet.image, band.error);
    const std::string sheet_name = quoted_name(sheet.image);
    // A frame inside a tag of several is kept whatever it repeats: the tag
    // stays a run of sprites.
    std::vector<bool> in_a_run(frames.size());
    for (const sheet_tag& tag : sheet.sheet.tags) {
        for (std::uint32_t k = tag.from; tag.to > tag.from && k <= tag.to; ++k) in_a_run[k] = true;
    }
    std::vector<std::optional<result<decoded_image>>> waiting(frames.size());
    std::size_t next = 0;  // the next frame to add
    const auto add_frame = [&](std::size_t k, result<decoded_image>& image) -> status {
        if (!image) return blamed_on(json, image.error);
        // A frame as messages name it: hero.json: frame "walk 3".
        const image_label label(json, quoted_name(json), frame_label(frames[k].name));
        if (in_a_run[k]) keep_repeats_of(maker, images_added(maker));
        return add_image(maker, *image, label, true);
    };
    const frame_taker take_frame = [&](std::size_t k, const decoded_image& rows) -> status {
        sheet_frame frame = frames[k];
        frame.source_w = padded_width(frame.source_w, settings);  // its canvas a column wider
        result<decoded_image> image = frame_image(rows, frame, sheet_name);
        if (k != next) {
            waiting[k] = std::move(image);
            return done();
        }
        if (status added = add_frame(k, image); !added.ok()) return added;
        for (++next; next < frames.size() && waiting[next]; ++next) {
            status added_later = add_frame(next, *waiting[next]);
            waiting[next].reset();
            if (!added_later.ok()) return added_later;
        }
        return done();
    };
    if (status pumped = pump_png_frames(**opened, *band, frames, take_frame); !pumped.ok()) {
        return blamed_unless_named(sheet.image, pumped.error);
    }
    return done();
}

// The frames of a sheet as the texts name them, and its tags.
void describe_sheet(const sprite_sheet& sheet, std::size_t file, std::size_t first_sprite,
                    std::span<const std::size_t> bank_index, bank_facts& facts) {
    for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
        sprite_facts& frame = facts.sprites[first_sprite + k];
        frame.frame = sheet.frames[k].name;
        frame.duration = sheet.frames[k].duration;
        if (const std::optional<sheet_point> pivot = frame_pivot(sheet, static_cast<std::uint32_t>(k))) {
            frame.pivot_x = pivot->x;
            frame.pivot_y = pivot->y;
        }
    }
    for (const sheet_tag& tag : sheet.tags) {
        // In the bank: from its first frame's sprite, the rest kept after it
        // (add_sheet).
        facts.tags.push_back(
            {tag.name, bank_index[first_sprite + tag.from], std::size_t{tag.to} - tag.from + 1, tag.direction, file});
    }
}

// The 12-bit palette of --palette12, of which not a byte more than a
// palette holds is read.
result<clut_block_entries> read_palette12(const std::string& name) {
    input_shape palette;
    palette.most = palette12_size;
    palette.too_long = [](std::uint64_t length, bool more) { return check_palette12_length(length, more).reason(); };
    const result<whole_file> loaded = load_whole_file(name.c_str(), link_rule::follow, input_record::recorded, palette);
    if (!loaded) return blamed_on(name, loaded.error);
    if (const status fits = check_palette12_length(loaded->size); !fits.ok()) return blamed_on(name, fits.error);
    return palette12_clut(loaded->bytes());
}

}  // namespace

result<image_inputs> look_at_image_inputs(const bankmake_options& options, const bankmake_outputs& outputs,
                                          input_cache& cache) {
    image_inputs found;
    found.settings = make_settings_of(options);
    if (options.clut) {
        found.read_files.push_back(*options.clut);
        if (status apart = refuse_if_output(outputs, *options.clut); !apart.ok()) return apart.error;
        const std::optional<palette_format> palette = palette_format_of(*options.clut);
        if (status given = palette ? read_given_palette(*options.clut, *palette, found.settings)
                                   : read_given_blocks(*options.clut, found.settings);
            !given.ok()) {
            return given.error;
        }
    }
    input_survey survey{found, outputs, cache};
    for (const std::string& name : options.inputs) {
        if (status apart = refuse_if_output(outputs, name); !apart.ok()) return apart.error;
        found.read_files.push_back(name);
        bankmake_input input;
        input.name = name;
        const status looked = is_sheet_json(name) ? look_at_sheet(survey, input) : look_at_image_or_bank(survey, input);
        if (!looked.ok()) return looked.error;
        found.inputs.push_back(std::move(input));
    }
    found.settings.rule = choose_clut_rule(options.clut.has_value(), survey.every_image_indexed, options.remap);
    return found;
}

status add_input(input_cache& cache, bank_maker& maker, const make_options& settings, bankmake_input& input) {
    input.first_image = images_added(maker);
    set_current_file(input.name.c_str());  // for a failed allocation's message
    const status added = input.bank    ? add_bank(maker, input)
                         : input.sheet ? add_sheet(cache, maker, settings, input)
                                       : add_png(cache, maker, settings, input);
    if (!added.ok()) return blamed_unless_named(input.name, added.error);
    input.images = images_added(maker) - input.first_image;
    return done();
}

std::uint64_t room_to_lend(const image_inputs& inputs) {
    if (inputs.inputs.empty()) return 0;
    const bankmake_input& first = inputs.inputs.front();
    if (!first.png || first.sheet || first.bank || !rows_can_share_the_bank(*first.png, inputs.settings)) return 0;
    const png_description& d = *first.png;
    const std::uint64_t rows = std::uint64_t{d.height} * (png_stored_row_bytes(d, d.width) + 1);
    return rows > max_held_image_rows ? 0 : rows + shared_rows_margin(d);
}

bank_description describe_made_bank(const image_inputs& inputs, const made_bank& made) {
    // Each image of the maker is a file's, a frame's or a bank sprite's.
    std::vector<std::size_t> file_of(made.images.size());
    std::vector<std::optional<std::uint32_t>> number_of(made.images.size());
    bank_description description;
    description.bytes = made.bytes;
    description.clut_count = made.blocks.size();
    // Facts come only from sprite sheets: without one, none (the texts take
    // a sprite past them to have none).
    const bool any_sheet = std::any_of(inputs.inputs.begin(), inputs.inputs.end(),
                                       [](const bankmake_input& input) { return input.sheet.has_value(); });
    if (any_sheet) description.facts.sprites.resize(made.sprites.size());
    description.sprites.reserve(made.sprites.size());
    // Each sprite's place in the bank: a repeat left out, that of the sprite kept.
    std::vector<std::size_t> bank_index(made.sprites.size());
    for (std::size_t k = 0, kept = 0; k < made.sprites.size(); ++k) {
        bank_index[k] = made.sprites[k].left_out ? made.sprites[k].index : kept++;
    }
    for (std::size_t f = 0; f < inputs.inputs.size(); ++f) {
        const bankmake_input& input = inputs.inputs[f];
        for (std::size_t i = 0; i < input.images; ++i) {
            file_of[input.first_image + i] = f;
            if (input.bank)
                number_of[input.first_image + i] = static_cast<std::uint32_t>(input.bank->plan.sprites[i].index);
        }
        // A frame is one sprite, kept even when empty.
        if (input.sheet && input.images > 0) {
            describe_sheet(input.sheet->sheet, f, made.images[input.first_image].first_sprite, bank_index,
                           description.facts);
        }
    }
    for (const made_sprite& sprite : made.sprites) {
        const bool of_bank = inputs.inputs[file_of[sprite.image]].bank.has_value();
        const std::optional<std::uint32_t> number = of_bank ? number_of[sprite.image] : sprite.cell;
        std::optional<std::size_t> kept_as;
        if (sprite.left_out) kept_as = sprite.index;
        description.sprites.push_back(
            {file_of[sprite.image], number, sprite.width, sprite.height, sprite.block, kept_as});
    }
    return description;
}

result<planar_inputs> read_planar_inputs(const bankmake_options& options, const bankmake_outputs& outputs) {
    planar_inputs found;
    if (options.palette12) {
        if (status apart = refuse_if_output(outputs, *options.palette12); !apart.ok()) return apart.error;
        found.read_files.push_back(*options.palette12);
        const result<clut_block_entries> clut = read_palette12(*options.palette12);
        if (!clut) return clut.error;
        found.clut = *clut;
    } else {
        found.clut = grey_ramp_clut();
        found.warnings.push_back({"", "no --palette12 given; the CLUT is a grey ramp, with value 0 transparent"});
    }
    for (const std::string& name : options.inputs) {
        if (status apart = refuse_if_output(outputs, name); !apart.ok()) return apart.error;
        found.read_files.push_back(name);
        result<whole_file> loaded = load_whole_file(name.c_str());
        if (!loaded) return blamed_on(name, loaded.error);
        if (const status fits = check_planar_length(loaded->size, *options.planar); !fits.ok()) {
            return blamed_on(name, fits.error);
        }
        found.data.push_back(std::move(*loaded));
    }
    return found;
}

}  // namespace bankjoin
