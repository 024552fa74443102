// SPDX-License-Identifier: MIT
#include <bankjoin/tool/make_run.h>

#include <bankjoin/bank/clut_entry.h>
#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/base/big_block.h>
#include <bankjoin/base/quoted_name.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/base/words.h>
#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/output_file.h>
#include <bankjoin/files/whole_file.h>
#include <bankjoin/info/extract.h>
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/depfile.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/make_summary.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/make/sheet_frames.h>
#include <bankjoin/png/png_read.h>
#include <bankjoin/tool/input_cache.h>
#include <bankjoin/tool/messages.h>
#include <bankjoin/tool/sheet_file.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

// A file name as messages show it: as it is, or, when it holds control
// characters, quoted for the shell ('a'$'\n''b'), as every command does.
std::string shown(const std::string& name) { return quoted_name(name); }

// The warnings of a made bank; one about the whole bank is the output's.
void print_warnings(const std::vector<make_warning>& warnings, const std::optional<std::string>& output) {
    // A warning without a file goes under the output's name, or under an empty one when there is
    // no -o.
    for (const make_warning& w : warnings) warn(w.file.empty() ? output.value_or("") : w.file, w.text);
}

// The outputs (the bank, the header, the JSON description, the dependency
// file), prepared before any work is done.
struct outputs {
    // One output that the options ask for. `name` points into the options, which must therefore
    // outlive this; write_outputs also uses that address to tell which output it has before it.
    struct one {
        const char* what = "";
        const char* option = "";
        const std::string* name = nullptr;  // as given
        resolved_path target;
        // What outputs and inputs are compared by, rather than by their names, so that two
        // spellings of one file can be found to be the same.
        target_identity place;
    };
    // In the order of the table in prepare_outputs, without the outputs that were not asked for.
    // The closing note lists them in this order.
    std::vector<one> all;
    // Where the summary goes: standard output, or standard error when an
    // output is standard output.
    std::FILE* text = stdout;
    // What is said of the outputs put in place, should standard output fail
    // at the very end ("o.bnk was written").
    std::string written_note;
    const one* find(const std::optional<std::string>& name) const {
        for (const one& o : all) {
            if (name && o.name == &*name) return &o;
        }
        return nullptr;
    }
};

// Resolves each output asked for and refuses two that share a place, before an input is read. It
// stops at the first failure, which it has reported by then, and leaves in `out.all` the outputs
// accepted before it.
bool prepare_outputs(const bankmake_options& o, outputs& out) {
    const struct {
        const char* what;
        const char* option;
        const std::optional<std::string>* name;
    } wanted[] = {{"the bank", "-o", &o.output},
                  {"the header", "--header", &o.header},
                  {"the JSON description", "--json", &o.json},
                  {"the dependency file", "--depfile", &o.depfile}};
    for (const auto& [what, option, name] : wanted) {
        if (!*name) continue;
        result<resolved_path> target = prepare_output((*name)->c_str());
        if (!target) {
            report(**name, target.error.reason);
            return false;
        }
        outputs::one made{what, option, &**name, *target, identify_target(*target)};
        // A new output is compared with those already accepted, so the later one is blamed: with
        // "-o a.h --header a.h" the message says that a.h is also the bank (-o) and that the
        // header needs a file of its own.
        for (const outputs::one& earlier : out.all) {
            if (earlier.place == made.place) {
                report(**name, std::string("is also ") + earlier.what + " (" + earlier.option + "); " + what +
                                   " needs a file of its own");
                return false;
            }
        }
        out.all.push_back(std::move(made));
    }
    return true;
}

// Refuses an input that is one of the outputs.
bool input_is_output(const outputs& out, const std::string& input) {
    const std::optional<target_identity> in = identify_existing(input.c_str());
    // An input for which no identity is found is not refused here; the caller goes on to read it,
    // and that reading reports what is wrong with it.
    if (!in) return false;
    for (const outputs::one& o : out.all) {
        if (*in == o.place) {
            // The message stands under the output's name and mentions the input. True means that
            // it has been said, so callers return 1 without another report.
            report(*o.name, "is the same file as the input " + shown(input));
            return true;
        }
    }
    return false;
}

// The texts written beside the bank.
struct side_texts {
    std::string header, json, depfile;
};

// Writes the bank and the texts beside it, every one found writable before
// any work, and leaves them pending: they are put in place by
// put_outputs_in_place once the summary is out.
int write_outputs(const bankmake_options& o, outputs& out, std::span<const std::uint8_t> bank, const side_texts& texts,
                  pending_outputs& pending) {
    // The pieces hold pointers to the names and targets in `out`, and spans of the bank and the
    // texts, so none of these may change or go away while write_pending uses them.
    std::vector<output_piece> pieces;
    for (std::size_t i = 0; i < out.all.size(); ++i) {
        const outputs::one& one = out.all[i];
        // The address of the name tells which bytes belong to the output. Null stands for the
        // bank. What is neither bank, header nor JSON can only be the dependency file, as
        // prepare_outputs makes no fifth kind; a new output needs a case here too.
        const std::string* text = one.name == &*o.output               ? nullptr
                                  : o.header && one.name == &*o.header ? &texts.header
                                  : o.json && one.name == &*o.json     ? &texts.json
                                                                       : &texts.depfile;
        const std::span<const std::uint8_t> bytes =
            text ? std::span<const std::uint8_t>{reinterpret_cast<const std::uint8_t*>(text->data()), text->size()}
                 : bank;
        pieces.push_back({one.name->c_str(), &one.target, bytes});
    }
    if (const status written = write_pending(pieces, pending); !written.ok()) {
        report(written.error, o.output ? *o.output : std::string());
        return 1;
    }
    return 0;
}

// The header, the description and the dependency rule for a made bank; or
// 1 after reporting why not.
int make_side_texts(const bankmake_options& o, std::span<const std::uint8_t> bank,
                    std::span<const std::string> file_names, std::span<const header_sprite> sprites,
                    std::size_t clut_count, const bank_facts& facts, std::span<const std::string> read_files,
                    side_texts& texts) {
    // The header and the JSON description both name the bank by `*o.output`, so asking for either
    // requires that an output was given.
    if (o.header) {
        const result<std::string> text = c_header_text(*o.header, *o.output, file_names, sprites, clut_count, facts);
        if (!text) {
            report(*o.header, text.error.reason);
            return 1;
        }
        texts.header = *text;
    }
    if (o.json) texts.json = bank_json_text(*o.output, bank, file_names, sprites, facts);
    if (o.depfile) {
        // The targets of the rule are the files being made, except the dependency file itself;
        // what they depend on is `read_files`.
        std::vector<std::string> targets;
        for (const std::optional<std::string>* name : {&o.output, &o.header, &o.json}) {
            if (*name) targets.push_back(**name);
        }
        // Targets and dependencies are both tried before the rule is put together, so that a
        // refusal can say which name is at fault.
        for (const std::string& name : targets) {
            if (!depfile_can_hold(name)) {
                report(*o.depfile, "the name " + shown(name) + " cannot stand in a dependency file");
                return 1;
            }
        }
        for (const std::string& name : read_files) {
            if (!depfile_can_hold(name)) {
                report(*o.depfile, "the name " + shown(name) + " cannot stand in a dependency file");
                return 1;
            }
        }
        // The result is dereferenced at once, relying on the two loops above to have returned for
        // a name that cannot be held.
        texts.depfile = *depfile_text(targets, read_files);
    }
    return 0;
}

// Puts the bank and the header in place together, once standard output has
// taken the summary: a standard output that fails leaves both as they were.
int put_outputs_in_place(const bankmake_options& o, outputs& out, pending_outputs& pending) {
    if (const status said = flush_checked(out.text); !said.ok()) {
        report(nullptr, said.reason());
        return 1;
    }
    // Reached only after the flush has succeeded. From here on a failure is one of placing files,
    // and it is reported under the file it concerns or, failing that, the bank.
    if (const status placed = put_in_place(pending); !placed.ok()) {
        report(placed.error, o.output ? *o.output : std::string());
        return 1;
    }
    // The note is filled only once the outputs are in place, and stays empty after a failure.
    // Three outputs give "a.bnk, a.h and a.json were written": nothing before the first, a comma
    // before the second, " and " before the last.
    if (o.output) {
        for (std::size_t i = 0; i < out.all.size(); ++i) {
            out.written_note += (i == 0 ? "" : i + 1 == out.all.size() ? " and " : ", ") + shown(*out.all[i].name);
        }
        out.written_note += out.all.size() == 1 ? " was written" : " were written";
    }
    return 0;
}

// Prints the closing lines of the summary, for the bank and then the files beside it, while the
// outputs are still pending. `read_count` is the length of the list that the dependency rule was
// made from, so the two agree.
void print_result(const bankmake_options& o, const outputs& out, std::size_t sprites, std::size_t size,
                  const std::string& blocks, std::size_t read_count) {
    const std::string what = bank_text(sprites, blocks, size);
    print_to(out.text, o.output ? shown(*o.output) + ": " + what + "\n" : what + "; nothing written (no -o)\n");
    const std::string of_sprites = plural(sprites, "sprite", "sprites");
    if (o.header) print_to(out.text, shown(*o.header) + ": C header of " + of_sprites + "\n");
    if (o.json) print_to(out.text, shown(*o.json) + ": JSON description of " + of_sprites + "\n");
    if (o.depfile)
        print_to(out.text, shown(*o.depfile) + ": dependencies on " + plural(read_count, "file", "files") + "\n");
}

// Decodes one image into the bank, a row of cells at a time (an interlaced
// image whole, as its rows come in seven passes over the picture). A failure
// with no file of its own is the image's.
status add_png(input_cache& cache, bank_maker& maker, const std::string& name, const make_options& how) {
    result<png_reader_handle> opened = open_image(cache, name);
    if (!opened) return opened.error;
    png_reader& reader = **opened;
    const png_description& d = png_described(reader);
    const bool indexed = d.kind == png_kind::indexed;
    // How many rows are held at a time. With a cell 16 high, a 64x48 image has a band of 16, and
    // rows go to the maker after rows 16, 32 and 48. The height has to be a multiple of the band,
    // since rows left over after the last full one would not be added.
    const std::uint32_t band = d.interlaced ? d.height : how.cell ? how.cell->height : d.height;
    // Rows of an indexed image that is not interlaced go straight into place,
    // of fewer than 8 bits as the file stores them.
    const bool direct = indexed && !d.interlaced;
    const bool stored = direct && d.bit_depth < 8;
    result<decoded_image> image =
        stored ? start_stored_indices(d.width, d.height, static_cast<std::uint8_t>(d.bit_depth), d.palette, band)
               : start_image(d.width, d.height, indexed, d.palette, band);
    if (!image) return image.error;
    if (status begun = begin_image(maker, *image, image_label(name, shown(name))); !begun.ok()) return begun;
    std::unique_ptr<std::uint8_t[]> row;
    if (!direct) {
        // The same buffer serves colours and the indices of interlaced images, with 4 bytes for
        // each pixel of the width. The product is worked out in size_t, not in the width's own
        // type.
        row.reset(new (std::nothrow) std::uint8_t[std::size_t{d.width} * 4]);
        if (!row) return out_of_memory();
    }
    const std::uint64_t rows = png_row_count(d);
    for (std::uint64_t k = 0; k < rows; ++k) {
        // For a direct image k is the row counted from the top of the picture, not of the band, so
        // it keeps rising after move_to_rows.
        std::uint8_t* into = direct ? index_row(*image, static_cast<std::uint32_t>(k)) : row.get();
        const result<png_row_place> at = stored ? read_png_row_as_stored(reader, into) : read_png_row(reader, into);
        if (!at) return at.error;
        // A direct row is already in place, so neither branch runs for it. In an interlaced image
        // a row read is only part of a picture row: its pixels start at column x0 and lie dx
        // columns apart, on row y.
        if (indexed && !direct) {
            put_indices(*image, at->y, at->x0, at->dx, into, at->count);
        } else if (!indexed) {
            if (status put = put_colours(*image, at->y, at->x0, at->dx, into, at->count); !put.ok()) return put;
        }
        if (!d.interlaced && (k + 1) % band == 0) {
            if (status added = add_rows(maker, *image); !added.ok()) return added;
            // Moves on only after add_rows has taken the band, as the rows are then used again for
            // the next one. After the last band there is nowhere to move.
            if (k + 1 < d.height) move_to_rows(*image, static_cast<std::uint32_t>(k + 1));
        }
    }
    // The passes fill the picture out of order, so no band is complete before the last pass; the
    // whole picture is added once.
    if (d.interlaced) {
        if (status added = add_rows(maker, *image); !added.ok()) return added;
    }
    // A failure here returns before end_image, with the rows already in the maker. That does no
    // harm to a bank, because make_pass gives up the whole pass.
    if (status finished = finish_png(reader); !finished.ok()) return finished;
    end_image(maker);
    return done();
}

// An input that is a sprite bank: its bytes, and its sprites with pixels as
// the indexed images bankinfo --extract would write of them.
struct bank_input {
    // Kept for as long as the plan, because add_bank unpacks the pixels from these bytes, and does
    // so again if there is a second pass.
    std::vector<std::uint8_t> bytes;
    bank_parts parts;
    std::size_t blocks = 0;  // CLUT blocks present
    extraction plan;
};

// One operand of the command. make_from_images sets either `png` or `bank`, and `sheet` only
// beside `png`. The range of images is filled in by make_pass, and written over by a second pass.
struct input {
    std::string name;
    std::optional<png_description> png;       // a PNG image (or a sprite sheet's), or
    std::optional<bank_input> bank;           // a bank
    std::optional<sheet_input> sheet;         // with png: the sprite sheet's description
    std::size_t first_image = 0, images = 0;  // its images in the maker
};

// An input whose first bytes are not the PNG signature, as a bank, checked
// as bankjoin checks an input.
result<bank_input> read_bank_input(input_cache& cache, const std::string& name) {
    result<std::vector<std::uint8_t>> bytes = input_bytes(cache, name);
    if (!bytes) return bytes.error;
    bank_input bank;
    bank.bytes = std::move(*bytes);
    const std::span<const std::uint8_t> view(bank.bytes);
    // A file too short for a header is told its own length and the least a bank has, in place of a
    // reason from check_bank.
    if (view.size() < header_size) {
        return fail("not a PNG file, nor a sprite bank (" + plural(view.size(), "byte", "bytes") +
                    "; a bank has at least " + std::to_string(header_size) + ")");
    }
    const result<bank_parts> parts = check_bank(view);
    if (!parts) return fail("not a PNG file, nor a sprite bank (" + parts.error.reason + ")");
    bank.parts = *parts;
    bank.blocks = clut_blocks_present(view, bank.parts);
    bank.plan = plan_extraction(name, view, bank.parts);
    return bank;
}

// Adds the sprites of a bank, each an indexed image of its own whose palette
// is its CLUT block. Sprites without pixels are left out.
status add_bank(bank_maker& maker, const input& in) {
    const bank_input& bank = *in.bank;
    for (const extracted_sprite& s : bank.plan.sprites) {
        // The indices come one byte each, row after row without padding, so row y starts at y *
        // width; for a sprite 16 wide, row 3 starts at byte 48.
        const std::vector<std::uint8_t> indices = sprite_indices(bank.bytes, s);
        result<decoded_image> image = start_image(s.width, s.height, true, s.palette);
        if (!image) return image.error;
        for (std::uint32_t y = 0; y < s.height; ++y) {
            put_indices(*image, y, 0, 1, indices.data() + std::size_t{y} * s.width, s.width);
        }
        const image_label label(in.name, shown(in.name), "sprite " + std::to_string(s.index));
        // Images are added one for each entry of the plan, in its order. make_from_images relies
        // on this when it takes the number of image i from plan entry i.
        if (status added = add_image(maker, *image, label, true); !added.ok()) return added;
    }
    return done();
}

// Decodes a sprite sheet's image whole and adds each frame as a sprite.
status add_sheet(input_cache& cache, bank_maker& maker, const std::string& json, const sheet_input& in) {
    result<png_reader_handle> opened = open_image(cache, in.image);
    // make_pass would put a failure without a file under the JSON's name, so a failure of the
    // picture is given the picture's name here.
    if (!opened) return fail_in(in.image, opened.error.reason);
    result<decoded_image> sheet = read_whole_png(**opened);
    if (!sheet) return fail_in(in.image, sheet.error.reason);
    // Frames are added in the order of the description; the facts and tags in make_from_images
    // find a frame's sprite by that order.
    for (const sheet_frame& f : in.sheet.frames) {
        result<decoded_image> image = frame_image(*sheet, f, shown(in.image));
        if (!image) return fail_in(json, image.error.reason);
        // A frame as messages name it: hero.json: frame "walk 3".
        const image_label label(json, shown(json), frame_label(f.name));
        if (status added = add_image(maker, *image, label, true); !added.ok()) return added;
    }
    return done();
}

// One making of the bank, in one CLUT block or in many.
struct made_pass {
    // Declared before `maker`, so that it is destroyed after it: the maker builds the bank in this
    // memory.
    big_block buffer;
    bank_maker_handle maker;
};

// 0 when the bank was made into `pass`; 1 when refused (reported), or -1
// when it was refused only for want of more blocks and `retry` (not
// reported).
int make_pass(input_cache& cache, const bankmake_options& o, std::vector<input>& inputs, const make_options& how,
              bank_capacity capacity, bool retry, made_pass& pass) {
    // The size depends on `how` as well as on the capacity, so each pass works out its own.
    const std::uint64_t buffer_size = bank_buffer_size(capacity, how);
    pass.buffer = allocate_big_block(buffer_size);
    if (!pass.buffer) {
        // Without -o there is no output to name, so a failure of the bank as a whole is put under
        // the first input.
        report(o.output ? *o.output : o.inputs.front(), std::strerror(ENOMEM));
        return 1;
    }
    result<bank_maker_handle> started =
        start_bank(how, capacity, {pass.buffer.get(), static_cast<std::size_t>(buffer_size)});
    if (!started) {
        report(o.output ? *o.output : o.inputs.front(), started.error.reason);
        return 1;
    }
    pass.maker = std::move(*started);
    bank_maker& maker = *pass.maker;
    for (input& in : inputs) {
        // The number of images before this input, from which its own count follows below. A PNG
        // file and then a bank of three sprites give the bank first_image 1 and images 3.
        in.first_image = images_added(maker);
        set_current_file(in.name.c_str());  // for a failed allocation's message
        const status added = in.bank    ? add_bank(maker, in)
                             : in.sheet ? add_sheet(cache, maker, in.name, *in.sheet)
                                        : add_png(cache, maker, in.name, how);
        if (!added.ok()) {
            // Nothing is printed, because the caller makes the bank again and the user should not
            // read of a failure that is then overcome. Other failures are reported even when
            // `retry` is set.
            if (retry && added.error.kind == failure_kind::needs_more_blocks) return -1;
            report(added.error, in.name);
            return 1;
        }
        in.images = images_added(maker) - in.first_image;
    }
    if (how.many_blocks) {
        // Placing concerns the whole bank, so a failed allocation in it should no longer be put
        // down to the last input added.
        set_current_file((o.output ? *o.output : o.inputs.front()).c_str());
        if (const status placed = place_in_blocks(maker); !placed.ok()) {
            report(placed.error, o.output ? *o.output : o.inputs.front());
            return 1;
        }
    }
    return 0;
}

int make_from_images(const bankmake_options& o, outputs& out) {
    // Lives through the first look at the inputs and both passes, so that a stream read during the
    // first look is still there for the others.
    input_cache cache;
    make_options how;
    how.cell = o.cell;
    how.keep_empty = o.keep_empty;
    make_options frame_sizes = how;  // frames are sprites whole, never sliced
    frame_sizes.cell.reset();
    std::vector<std::string> read_files;  // for the dependency file, in the order read
    if (o.clut) {
        // Added before the inputs are looked at, so the CLUT's file comes first among the
        // dependencies.
        read_files.push_back(*o.clut);
        if (input_is_output(out, *o.clut)) return 1;
        const result<whole_file> loaded = load_whole_file(o.clut->c_str());
        if (!loaded) {
            report(*o.clut, loaded.error.reason);
            return 1;
        }
        const result<bank_parts> parts = check_bank(loaded->bytes());
        if (!parts) {
            report(*o.clut, parts.error.reason);
            return 1;
        }
        const std::size_t blocks = clut_blocks_present(loaded->bytes(), *parts);
        // The count is at least 1, so `given_cluts` is not empty and the front() after the loop is
        // valid.
        for (std::size_t b = 0; b < std::max<std::size_t>(blocks, 1); ++b) {
            clut_block_entries block;
            for (std::size_t i = 0; i < clut_entries_per_block; ++i) {
                block[i] = clut_entry_at(loaded->data.get() + parts->clut_at + b * clut_block_size, i);
            }
            how.given_cluts.push_back(block);
        }
        how.given_clut = how.given_cluts.front();
        how.given_clut_name = shown(*o.clut);
    }

    // First every image's header (and every bank): sizes are checked and the
    // CLUT rule is known before any pixel is decoded.
    std::vector<input> inputs;
    // Adds up the room that each image, frame and bank sprite needs; the total sizes the buffer of
    // either pass.
    capacity_tally capacity;
    // A PNG image or a sheet's image that is not indexed clears this. Banks leave it alone, as
    // their sprites are added as indexed images.
    bool every_image_indexed = true;
    for (const std::string& name : o.inputs) {
        if (input_is_output(out, name)) return 1;
        read_files.push_back(name);
        input in;
        in.name = name;
        if (is_sheet_json(name)) {
            result<sheet_input> sheet = load_sheet_input(name);
            if (!sheet) {
                report(name, sheet.error.reason);
                return 1;
            }
            // The picture a sheet names is an input too, though it is not on the command line: it
            // must not be an output, and it joins the dependencies after the JSON.
            if (input_is_output(out, sheet->image)) return 1;
            read_files.push_back(sheet->image);
            const result<png_reader_handle> opened = open_image(cache, sheet->image);
            if (!opened) {
                report(sheet->image, opened.error.reason);
                return 1;
            }
            png_description d = png_described(**opened);
            // Only the size, kind, depth and interlacing are used later, for the summary. The
            // passes open the image again and take the palette from there.
            d.palette.clear();
            for (const sheet_frame& f : sheet->sheet.frames) {
                if (const status inside = check_frame_in_sheet(f, d.width, d.height, shown(sheet->image));
                    !inside.ok()) {
                    report(name, frame_label(f.name) + ": " + inside.reason());
                    return 1;
                }
                // The size and the room are those of source_w by source_h, the frame's full size,
                // and go by `frame_sizes`, so that a cell size given for images does not slice
                // frames.
                if (const status fits = check_image_size(f.source_w, f.source_h, frame_sizes); !fits.ok()) {
                    report(name, frame_label(f.name) + ": " + fits.reason());
                    return 1;
                }
                capacity.add(image_capacity(f.source_w, f.source_h, frame_sizes));
            }
            every_image_indexed = every_image_indexed && d.kind == png_kind::indexed;
            in.png = d;
            in.sheet = std::move(*sheet);
            inputs.push_back(std::move(in));
            continue;
        }
        const result<png_reader_handle> opened = open_image(cache, name);
        if (opened) {
            png_description d = png_described(**opened);
            d.palette.clear();
            // Checked with the cell size, as add_png goes by the same `how` when it cuts the image
            // into rows of cells.
            if (const status fits = check_image_size(d.width, d.height, how); !fits.ok()) {
                report(name, fits.reason());
                return 1;
            }
            capacity.add(image_capacity(d.width, d.height, how));
            every_image_indexed = every_image_indexed && d.kind == png_kind::indexed;
            in.png = d;
        } else if (opened.error.kind == failure_kind::not_png && is_stream(name)) {
            // A stream is judged by its first bytes and read no further: it
            // gives them only once, and may never end.
            report(name, "not a PNG file, and a stream is not read as a sprite bank");
            return 1;
        } else if (opened.error.kind == failure_kind::not_png) {
            // Streams have been turned away above, so the file can be read again from its start,
            // this time as a bank.
            result<bank_input> bank = read_bank_input(cache, name);
            if (!bank) {
                report(name, bank.error.reason);
                return 1;
            }
            for (const extracted_sprite& s : bank->plan.sprites) {
                // Default options stand in for `how`, so that the cell size does not apply: a
                // bank's sprite goes in whole.
                if (const status fits = check_image_size(s.width, s.height, {}); !fits.ok()) {
                    report(name, "sprite " + std::to_string(s.index) + ": " + fits.reason());
                    return 1;
                }
                capacity.add(image_capacity(s.width, s.height, {}));
            }
            in.bank = std::move(*bank);
        } else {
            report(name, opened.error.reason);
            return 1;
        }
        inputs.push_back(std::move(in));
    }
    // Decided after the loop, since a single image that is not indexed settles the question for
    // the whole bank, and before the passes, which add pixels by this rule.
    how.rule = choose_clut_rule(o.clut.has_value(), every_image_indexed, o.remap);

    // One CLUT block first, as most banks have: when the sprites need more,
    // they are made again, each of its own colours, and placed in blocks.
    const std::uint32_t allowed = o.max_cluts.value_or(max_bank_sprites);
    made_pass pass;
    // When a single block is allowed there is no second try, so `retry` is false and this pass
    // reports the want of blocks itself.
    int made_once = make_pass(cache, o, inputs, how, capacity.needed(), allowed > 1, pass);
    if (made_once < 0) {
        // Gives up the first pass's maker and buffer before the second buffer is asked for, so
        // that both need not fit in memory at once.
        pass = {};
        how.many_blocks = true;
        // With `retry` false the result is 0 or 1, so a -1 cannot reach the test below.
        made_once = make_pass(cache, o, inputs, how, capacity.needed(), false, pass);
    }
    if (made_once != 0) return 1;
    const made_bank made = finish_bank(*pass.maker);
    // The maker is not told the limit; it uses the blocks it needs and they are counted here. With
    // 2 allowed and 3 made, the bank is refused before an output is written.
    if (made.blocks.size() > allowed) {
        report(nullptr, too_many_blocks(made.proof, made.blocks.size(), allowed, how));
        return 1;
    }

    // Each image of the maker is a file's, a frame's or a bank sprite's.
    std::vector<std::size_t> file_of(made.images.size());
    // Set for bank sprites alone. Take a PNG file, then a bank whose sprites 0 and 2 have pixels:
    // `file_of` is 0, 1, 1 and `number_of` is none, 0, 2.
    std::vector<std::optional<std::uint32_t>> number_of(made.images.size());
    bank_facts facts;
    facts.sprites.resize(made.sprites.size());
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        const input& in = inputs[f];
        for (std::size_t i = 0; i < in.images; ++i) {
            file_of[in.first_image + i] = f;
            // The sprite's index in its own bank, not i: the two part as soon as a sprite without
            // pixels has been left out.
            if (in.bank) number_of[in.first_image + i] = static_cast<std::uint32_t>(in.bank->plan.sprites[i].index);
        }
        // Only frames have names, durations, pivots and tags. The test for no images also keeps
        // the lookup below from going by a first_image that is not the sheet's.
        if (!in.sheet || in.images == 0) continue;
        // A frame is one sprite, kept even when empty.
        const std::size_t first_sprite = made.images[in.first_image].first_sprite;
        const sprite_sheet& sheet = in.sheet->sheet;
        for (std::size_t k = 0; k < sheet.frames.size(); ++k) {
            sprite_facts& facts_of = facts.sprites[first_sprite + k];
            facts_of.frame = sheet.frames[k].name;
            facts_of.duration = sheet.frames[k].duration;
            if (const std::optional<sheet_point> pivot = frame_pivot(sheet, static_cast<std::uint32_t>(k))) {
                facts_of.pivot_x = pivot->x;
                facts_of.pivot_y = pivot->y;
            }
        }
        for (const sheet_tag& t : sheet.tags) {
            // Both ends of a tag belong to it: from 2 to 5 is 4 sprites. If the sheet's first
            // sprite is 10 in the bank, the tag starts at sprite 12.
            facts.tags.push_back({t.name, first_sprite + t.from, std::size_t{t.to} - t.from + 1, t.direction});
        }
    }
    std::vector<header_sprite> sprites;
    for (const made_sprite& s : made.sprites) {
        // A bank's sprite keeps the number it had in its bank; the others go by the cell the maker
        // gives.
        const std::optional<std::uint32_t> number = inputs[file_of[s.image]].bank ? number_of[s.image] : s.cell;
        sprites.push_back({file_of[s.image], number, s.width, s.height, s.block});
    }
    side_texts texts;
    // The texts are made and all outputs written, still pending, before the first warning or
    // summary line, so a failure up to here is not preceded by a summary of a bank that was never
    // finished.
    if (make_side_texts(o, made.bytes, o.inputs, sprites, made.blocks.size(), facts, read_files, texts) != 0) return 1;
    pending_outputs pending;
    if (const int written = write_outputs(o, out, made.bytes, texts, pending); written != 0) return written;

    print_warnings(made.warnings, o.output);
    for (const input& in : inputs) {
        if (!in.bank) continue;
        for (const extracted_sprite& s : in.bank->plan.sprites) {
            // `s.width` is the width made and `s.entry.width` the one in the bank's entry. With 20
            // in the entry and 16 made, the warning says 20 pixels wide, 16 columns stored, made
            // 16 wide.
            if (s.width != s.entry.width) {
                warn(in.name,
                     formatted("sprite %zu: %u pixels wide, of which the bank stores %u columns; it is made %u wide",
                               s.index, unsigned{s.entry.width}, s.width, s.width));
            }
            if (!s.grey) continue;
            warn(in.name,
                 formatted(
                     "sprite %zu: CLUT index %u has no CLUT block in the bank (it has %zu); it takes a grey palette",
                     s.index, s.entry.clut_index, in.bank->blocks));
        }
        // The header's count includes sprites without pixels and the plan does not, so the
        // difference is what was left out: 5 in the header and 3 in the plan give 2.
        const std::size_t count = in.bank->parts.header.pblk_count;
        if (in.bank->plan.sprites.size() < count) {
            warn(in.name,
                 plural(count - in.bank->plan.sprites.size(), "sprite", "sprites") + " without pixels left out");
        }
    }
    for (const input& in : inputs) {
        std::string line = shown(in.name) + ": ";
        if (in.bank) {
            line += "bank of " + plural(in.bank->parts.header.pblk_count, "sprite", "sprites") + ", " +
                    plural(in.bank->blocks, "CLUT block", "CLUT blocks");
            // A bank's images follow one another in the maker, so the first one's first sprite and
            // the sum of the counts give one range. With no sprites made, the line ends after the
            // CLUT blocks.
            std::size_t first = 0, count = 0;
            for (std::size_t i = 0; i < in.images; ++i) {
                const made_image& m = made.images[in.first_image + i];
                if (i == 0) first = m.first_sprite;
                count += m.sprites;
            }
            if (count > 0) line += ": " + sprite_range(first, count);
            print_to(out.text, line + "\n");
            continue;
        }
        const png_description& d = *in.png;
        // A plain PNG file has this one image. For a sheet it is the first frame's, whose first
        // sprite starts the range of all its frames.
        const made_image& m = made.images[in.first_image];
        if (in.sheet) line += shown(in.sheet->image) + " ";
        line += std::to_string(d.width) + "x" + std::to_string(d.height) + ", " + png_kind_name(d.kind) + " " +
                std::to_string(d.bit_depth) + "-bit" + (d.interlaced ? " interlaced" : "") + ": ";
        if (in.sheet) {
            const std::size_t frames = in.sheet->sheet.frames.size();
            line += plural(frames, "frame", "frames") + ", " + sprite_range(m.first_sprite, frames);
        } else {
            line += image_sprites_text(m, o.cell);
        }
        print_to(out.text, line + "\n");
    }
    const std::string source = clut_source(how);
    // A single block is shown without a number; numbers from 0 appear only when there are several
    // to tell apart.
    if (made.blocks.size() == 1) {
        print_to(out.text, "CLUT " + source + ":" + clut_text(made.blocks.front()) + "\n");
    } else {
        for (std::size_t b = 0; b < made.blocks.size(); ++b) {
            print_to(out.text,
                     "CLUT block " + std::to_string(b) + " " + source + ":" + clut_text(made.blocks[b]) + "\n");
        }
    }
    print_result(o, out, made.sprites.size(), made.bytes.size(), blocks_text(made.proof, made.blocks.size()),
                 read_files.size());
    return put_outputs_in_place(o, out, pending);
}

// Makes the bank from planar data in one pass, as the CLUT is known before the data is read and
// each sprite has the same size. Once the bank is made, the steps keep the order of
// make_from_images: texts, pending outputs, warnings, summary, placing.
int make_from_planar(const bankmake_options& o, outputs& out) {
    const cell_size size = *o.planar;
    std::vector<make_warning> warnings;
    clut_block_entries clut;
    std::vector<std::string> read_files;
    if (o.palette12) {
        if (input_is_output(out, *o.palette12)) return 1;
        read_files.push_back(*o.palette12);
        // Not a byte more than a palette holds is read.
        input_shape palette;
        palette.most = palette12_size;
        // The words for a file that is too long come from the function that also checks the length
        // below, so both refusals read alike.
        palette.too_long = [](std::uint64_t length, bool more) {
            return check_palette12_length(length, more).reason();
        };
        const result<whole_file> loaded =
            load_whole_file(o.palette12->c_str(), link_rule::follow, input_record::recorded, palette);
        if (!loaded) {
            report(*o.palette12, loaded.error.reason);
            return 1;
        }
        // The limit on loading stops only a file that is too long; a shorter one is loaded, and
        // its length has to be judged before the bytes become a CLUT.
        if (const status fits = check_palette12_length(loaded->size); !fits.ok()) {
            report(*o.palette12, fits.reason());
            return 1;
        }
        clut = palette12_clut(loaded->bytes());
    } else {
        clut = grey_ramp_clut();
        // Kept until the outputs are written, and printed before the bank's own warnings. Its file
        // is empty, so it appears under the output's name.
        warnings.push_back({"", "no --palette12 given; the CLUT is a grey ramp, with value 0 transparent"});
    }
    // Owns the bytes that `spans` refers to, so it has to stay until make_planar_bank has read
    // them.
    std::vector<whole_file> data;
    std::vector<std::span<const std::uint8_t>> spans;
    for (const std::string& name : o.inputs) {
        if (input_is_output(out, name)) return 1;
        read_files.push_back(name);
        result<whole_file> loaded = load_whole_file(name.c_str());
        if (!loaded) {
            report(name, loaded.error.reason);
            return 1;
        }
        if (const status fits = check_planar_length(loaded->size, size); !fits.ok()) {
            report(name, fits.reason());
            return 1;
        }
        data.push_back(std::move(*loaded));
        // Taken from the element in `data`, after the move, as that is where the bytes now belong.
        // Earlier spans stay good when `data` grows only while moving a whole_file leaves its
        // bytes at the same address.
        spans.push_back(data.back().bytes());
    }
    const result<planar_bank> made = make_planar_bank(spans, o.inputs, size, clut);
    if (!made) {
        report(made.error, o.output ? *o.output : o.inputs.front());
        return 1;
    }
    std::vector<header_sprite> sprites;
    // Numbers start again from 0 in each file: files of 2 and 1 sprites give the pairs (0,0),
    // (0,1), (1,0). The casts keep the size only for sides up to 255.
    for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
        for (std::uint32_t k = 0; k < made->sprites_per_file[f]; ++k) {
            sprites.push_back({f, k, static_cast<std::uint8_t>(size.width), static_cast<std::uint8_t>(size.height)});
        }
    }
    const std::span<const std::uint8_t> bank{made->bytes.get(), made->size};
    side_texts texts;
    // Planar data makes a single CLUT block and has no frames or tags, hence the 1 and the empty
    // facts.
    if (make_side_texts(o, bank, o.inputs, sprites, 1, bank_facts{}, read_files, texts) != 0) return 1;
    pending_outputs pending;
    if (const int written = write_outputs(o, out, bank, texts, pending); written != 0) {
        return written;
    }
    warnings.insert(warnings.end(), made->warnings.begin(), made->warnings.end());
    print_warnings(warnings, o.output);
    // `first` is the place in the whole bank where a file's sprites start: files of 4 and 3
    // sprites start at 0 and 4. A file without sprites shows no range and moves nothing on.
    std::size_t first = 0, total = 0;
    for (std::size_t f = 0; f < made->sprites_per_file.size(); ++f) {
        const std::size_t n = made->sprites_per_file[f];
        std::string line = shown(o.inputs[f]) + ": " + plural(n, "sprite", "sprites") + " of " +
                           std::to_string(size.width) + "x" + std::to_string(size.height);
        if (n > 0) line += ", " + sprite_range(first, n);
        print_to(out.text, line + "\n");
        first += n;
        total += n;
    }
    if (o.palette12) {
        print_to(out.text, "CLUT of the 12-bit palette " + shown(*o.palette12) + ":" + clut_text(clut) + "\n");
    } else {
        print_to(out.text, "CLUT, a grey ramp:" + clut_text(clut) + "\n");
    }
    print_result(o, out, total, made->size, "1 CLUT block", read_files.size());
    return put_outputs_in_place(o, out, pending);
}

}  // namespace

// Chooses the stream for the summary, prepares the outputs and then makes the bank one way or the
// other. `written_note` is left as it was when the outputs cannot be prepared; after that it is
// overwritten, with an empty string if they were not put in place.
int run_bankmake(const bankmake_options& o, std::string& written_note) {
    outputs out;
    // The text goes out of the way of a bank or header written to standard
    // output.
    for (const std::optional<std::string>* name : {&o.output, &o.header, &o.json, &o.depfile}) {
        // One output on standard output is enough to move the whole summary. This has to be
        // settled before either way of making the bank starts, as both print to `out.text`.
        if (*name && is_standard_output((*name)->c_str())) out.text = stderr;
    }
    if (!prepare_outputs(o, out)) return 1;
    const int exit_status = o.planar ? make_from_planar(o, out) : make_from_images(o, out);
    written_note = out.written_note;
    return exit_status;
}

}  // namespace bankjoin
