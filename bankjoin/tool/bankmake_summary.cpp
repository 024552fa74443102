// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankmake_summary.h>

#include <bankjoin/base/formatted.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/words.h>
#include <bankjoin/make/make_summary.h>
#include <bankjoin/tool/messages.h>

namespace bankjoin {

namespace {

// The most repeats the summary names one by one.
constexpr std::size_t repeats_named = 10;
// print_images_summary prints the text of up to repeats_named repeats, so raising that number past
// repeats_with_text must not compile.
static_assert(repeats_named <= repeats_with_text, "a repeat named has its text");

// An image's sprites as the bank holds them: from the first kept, as many
// as were kept; and how many of its repeats --unique left out.
struct image_in_bank {
    // A copy of the made image whose first_sprite and sprites in_bank rewrites to the bank's own
    // numbering. When nothing was kept, sprites is 0 and first_sprite means nothing in the bank.
    made_image image;
    std::size_t left_out = 0;
};
// image.first_sprite counts places in made.sprites, where sprites left out still have an entry,
// while index is the sprite's number in the bank. Take an image at places 4 to 6, with indexes 3
// and 4 at places 4 and 6 and place 5 left out: the result is first_sprite 3, sprites 2 and
// left_out 1.
image_in_bank in_bank(const made_image& image, const made_bank& made) {
    image_in_bank out{image, 0};
    out.image.sprites = 0;
    for (std::size_t k = image.first_sprite; k < image.first_sprite + image.sprites; ++k) {
        const made_sprite& s = made.sprites[k];
        if (s.left_out) {
            ++out.left_out;
            continue;
        }
        // The count is still 0 only at the first kept sprite, so only that one sets the start of
        // the range.
        if (out.image.sprites++ == 0) out.image.first_sprite = s.index;
    }
    return out;
}

// The text brings its own "; " so that it can follow a range directly, and it is empty for 0.
// png_input_line cuts those two characters off when nothing stands before them.
std::string left_out_text(std::size_t left_out) {
    return left_out == 0 ? "" : "; " + plural(left_out, "repeat", "repeats") + " left out";
}

// The bank's line, then a line for each text beside it.
void print_outputs(std::FILE* text, const bankmake_options& options, std::size_t sprites, std::size_t size,
                   const std::string& blocks, std::size_t read_count) {
    const std::string what = bank_text(sprites, blocks, size);
    // Without -o this is the only line printed here, because check_bankmake_options refuses the
    // header, the JSON description and the dependency file when there is no bank.
    print_to(text,
             options.output ? quoted_name(*options.output) + ": " + what + "\n" : what + "; nothing written (no -o)\n");
    const std::string of_sprites = plural(sprites, "sprite", "sprites");
    if (options.header) print_to(text, quoted_name(*options.header) + ": C header of " + of_sprites + "\n");
    if (options.json) print_to(text, quoted_name(*options.json) + ": JSON description of " + of_sprites + "\n");
    if (options.depfile) {
        print_to(text,
                 quoted_name(*options.depfile) + ": dependencies on " + plural(read_count, "file", "files") + "\n");
    }
}

// "base.bnk: bank of 3 sprites, 2 CLUT blocks: sprites 0 to 2"
std::string bank_input_line(const bankmake_input& input, const made_bank& made) {
    const bank_input& bank = *input.bank;
    // These counts describe the bank that was read, while the range added below describes the
    // sprites in the bank being made. The two can differ, as when repeats are left out.
    std::string line = quoted_name(input.name) + ": bank of " +
                       plural(bank.parts.header.pblk_count, "sprite", "sprites") + ", " +
                       plural(bank.blocks, "CLUT block", "CLUT blocks");
    std::size_t first = 0, count = 0, left_out = 0;
    for (std::size_t i = 0; i < input.images; ++i) {
        const image_in_bank image = in_bank(made.images[input.first_image + i], made);
        // The start is taken again until something has been counted, so images with nothing kept
        // do not fix it. If the first image keeps none and the next keeps two from sprite 5, the
        // range starts at 5 with a count of 2.
        if (count == 0) first = image.image.first_sprite;
        count += image.image.sprites;
        left_out += image.left_out;
    }
    if (count > 0) line += ": " + sprite_range(first, count);
    return line + left_out_text(left_out);
}

// "walk.png: 32x16, indexed 4-bit: 2 cells of 16x16, sprites 0 to 1", or for
// a sheet "hero.json: hero.png 64x16, RGBA 8-bit: 4 frames, sprites 0 to 3".
std::string png_input_line(const bankmake_input& input, const made_bank& made, const bankmake_options& options) {
    const png_description& description = *input.png;
    const made_image& image = made.images[input.first_image];
    const image_in_bank kept = in_bank(image, made);
    std::string line = quoted_name(input.name) + ": ";
    if (input.sheet) line += quoted_name(input.sheet->image) + " ";
    line += std::to_string(description.width) + "x" + std::to_string(description.height) + ", " +
            png_kind_name(description.kind) + " " + std::to_string(description.bit_depth) + "-bit" +
            (description.interlaced ? " interlaced" : "") + ": ";
    // A sheet has one made image per frame, so the kept sprites and the repeats are added up over
    // input.images. As in bank_input_line, the start comes from the first frame that kept a
    // sprite.
    if (input.sheet) {
        const std::size_t frames = input.sheet->sheet.frames.size();
        image_in_bank all{{}, 0};
        for (std::size_t i = 0; i < input.images; ++i) {
            const image_in_bank frame = in_bank(made.images[input.first_image + i], made);
            if (all.image.sprites == 0) all.image.first_sprite = frame.image.first_sprite;
            all.image.sprites += frame.image.sprites;
            all.left_out += frame.left_out;
        }
        // Every frame may be a repeat left out: then no range.
        const std::string range =
            all.image.sprites > 0 ? ", " + sprite_range(all.image.first_sprite, all.image.sprites) : "";
        return line + plural(frames, "frame", "frames") + range + left_out_text(all.left_out);
    }
    // Padding shows as a made width that differs from the file's: a 15x16 image made 16 wide adds
    // ", padded to 16x16".
    const std::string padded = image.width != description.width
                                   ? ", padded to " + std::to_string(image.width) + "x" + std::to_string(image.height)
                                   : "";
    // A whole image that is a repeat left out has no sprites to name.
    const std::string sprites =
        !options.cell && kept.image.sprites == 0 ? "" : image_sprites_text(kept.image, options.cell);
    const std::string left_out = left_out_text(kept.left_out);
    // The line so far ends in ": ", which is cut off so that the padding can stand before the
    // colon. When there are no sprites to name, the repeat's text follows directly without its
    // leading "; ". This relies on left_out being non-empty whenever sprites is empty, since
    // substr(2) throws on an empty string.
    return line.substr(0, line.size() - 2) + padded + ": " +
           (sprites.empty() ? left_out.substr(2) : sprites + left_out);
}

}  // namespace

// A warning with no file of its own is put under the bank's name, or under an empty name without
// -o.
void print_warnings(const std::vector<make_warning>& warnings, const std::optional<std::string>& output) {
    for (const make_warning& warning : warnings) {
        warn(warning.file.empty() ? output.value_or("") : warning.file, warning.text);
    }
}

void warn_of_bank_inputs(const std::vector<bankmake_input>& inputs) {
    for (const bankmake_input& input : inputs) {
        if (!input.bank) continue;
        const bank_input& bank = *input.bank;
        for (const extracted_sprite& sprite : bank.plan.sprites) {
            // The two tests are independent, so one sprite can get both the width warning and the
            // grey palette warning.
            if (sprite.width != sprite.record.width) {
                warn(input.name,
                     formatted("sprite %zu: %u pixels wide, of which the bank stores %u columns; it is made %u wide",
                               sprite.index, unsigned{sprite.record.width}, sprite.width, sprite.width));
            }
            if (!sprite.grey) continue;
            warn(input.name,
                 formatted(
                     "sprite %zu: CLUT index %u has no CLUT block in the bank (it has %zu); it takes a grey palette",
                     sprite.index, sprite.record.clut_index, bank.blocks));
        }
        const std::size_t count = bank.parts.header.pblk_count;
        // The plan holds only the sprites that are made, so the shortfall against the header's
        // count is what was left out: 5 in the header and 3 in the plan gives 2. The comparison
        // also keeps the unsigned subtraction from wrapping.
        if (bank.plan.sprites.size() < count) {
            warn(input.name,
                 plural(count - bank.plan.sprites.size(), "sprite", "sprites") + " without pixels left out");
        }
    }
}

void print_images_summary(std::FILE* text, const bankmake_options& options, const image_inputs& inputs,
                          const made_bank& made) {
    for (const bankmake_input& input : inputs.inputs) {
        print_to(text, (input.bank ? bank_input_line(input, made) : png_input_line(input, made, options)) + "\n");
    }
    // The loop stops at the end of the list or at repeats_named, whichever comes first. What
    // remains is worked out from repeat_count and not from the list's length: 14 repeats give ten
    // lines and "and 4 repeats more".
    for (std::size_t r = 0; r < made.repeats.size() && r < repeats_named; ++r) {
        print_to(text, made.repeats[r].text + "\n");
    }
    if (made.repeat_count > repeats_named) {
        print_to(text, "and " + plural(made.repeat_count - repeats_named, "repeat", "repeats") + " more\n");
    }
    // The settings are read after the bank is made, so they are those of the pass that succeeded,
    // including many_blocks if make_in_blocks had to turn it on.
    const std::string source = clut_source(inputs.settings);
    // A single block is printed without a number; several are numbered from 0.
    if (made.blocks.size() == 1) {
        print_to(text, "CLUT " + source + ":" + clut_text(made.blocks.front()) + "\n");
    } else {
        for (std::size_t b = 0; b < made.blocks.size(); ++b) {
            print_to(text, "CLUT block " + std::to_string(b) + " " + source + ":" + clut_text(made.blocks[b]) + "\n");
        }
    }
    print_outputs(text, options, made.bank_sprites, made.bytes.size(), blocks_text(made.proof, made.blocks.size()),
                  inputs.read_files.size());
}

void print_planar_summary(std::FILE* text, const bankmake_options& options, const planar_inputs& inputs,
                          const planar_bank& made) {
    const cell_size size = *options.planar;
    // A running total that gives each file's range its start. Files of 3, 0 and 2 sprites get "0
    // to 2", no range and "3 to 4", and the final 5 is the bank's sprite count for print_outputs.
    std::size_t first = 0;
    for (std::size_t f = 0; f < made.sprites_per_file.size(); ++f) {
        const std::size_t count = made.sprites_per_file[f];
        // The counts are matched to options.inputs by position, which holds because
        // make_from_planar passes the data and the names in together.
        std::string line = quoted_name(options.inputs[f]) + ": " + plural(count, "sprite", "sprites") + " of " +
                           std::to_string(size.width) + "x" + std::to_string(size.height);
        if (count > 0) line += ", " + sprite_range(first, count);
        print_to(text, line + "\n");
        first += count;
    }
    if (options.palette12) {
        print_to(text,
                 "CLUT of the 12-bit palette " + quoted_name(*options.palette12) + ":" + clut_text(inputs.clut) + "\n");
    } else {
        print_to(text, "CLUT, a grey ramp:" + clut_text(inputs.clut) + "\n");
    }
    // The block count is fixed text because a planar bank has one CLUT block, which is also why
    // check_planar_options refuses --max-cluts.
    print_outputs(text, options, first, made.size, "1 CLUT block", inputs.read_files.size());
}

}  // namespace bankjoin
