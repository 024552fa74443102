// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankmake_run.h>

#include <bankjoin/base/big_block.h>
#include <bankjoin/base/system_failure.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/make_summary.h>
#include <bankjoin/make/planar_import.h>
#include <bankjoin/tool/bankmake_inputs.h>
#include <bankjoin/tool/bankmake_outputs.h>
#include <bankjoin/tool/bankmake_summary.h>
#include <bankjoin/tool/messages.h>

#include <vector>

namespace bankjoin {

namespace {

// One making of the bank: the buffer it is made in, and what came of it.
struct made_pass {
    big_block buffer;
    made_bank made;
};

// Makes the bank of every input with the inputs' settings, in one CLUT
// block or in many. A failure of kind failure_kind::needs_more_blocks, of
// one block, is for the caller to try again in many.
status make_pass(input_cache& cache, const bankmake_options& options, image_inputs& inputs, made_pass& pass) {
    const make_options& settings = inputs.settings;
    const std::string& bank_file = bank_file_named(options);
    const bank_capacity capacity = inputs.capacity.needed();
    // Room past the pixel data for the first image's rows too, where they
    // can share the bank's pages.
    const std::uint64_t lent = room_to_lend(inputs);
    const std::uint64_t buffer_size =
        bank_buffer_size(capacity, settings) + (lent > capacity.pixel_bytes ? lent - capacity.pixel_bytes : 0);
    pass.buffer = allocate_big_block(buffer_size);
    if (!pass.buffer) return blamed_on(bank_file, out_of_memory());
    set_current_file(bank_file.c_str());  // the sprites' records are the bank's memory
    result<bank_maker_handle> maker =
        start_bank(settings, capacity, {pass.buffer.get(), static_cast<std::size_t>(buffer_size)});
    if (!maker) return blamed_on(bank_file, maker.error);
    for (bankmake_input& input : inputs.inputs) {
        if (status added = add_input(cache, **maker, settings, input); !added.ok()) return added;
    }
    if (settings.many_blocks) {
        set_current_file(bank_file.c_str());
        if (const status placed = place_in_blocks(**maker); !placed.ok()) {
            return blamed_unless_named(bank_file, placed.error);
        }
    }
    pass.made = finish_bank(**maker);
    return done();
}

// One CLUT block first, as most banks have: when the sprites need more (and
// --max-cluts allows more), they are made again, each of its own colours,
// and placed in blocks; no more of them than --max-cluts allows.
status make_in_blocks(input_cache& cache, const bankmake_options& options, image_inputs& inputs, made_pass& pass) {
    const std::uint32_t allowed = options.max_cluts.value_or(max_bank_sprites);
    status made = make_pass(cache, options, inputs, pass);
    if (!made.ok() && made.error.kind == failure_kind::needs_more_blocks && allowed > 1) {
        pass = {};
        inputs.settings.many_blocks = true;
        inputs.settings.pack_target = options.max_cluts.value_or(0);
        made = make_pass(cache, options, inputs, pass);
    }
    if (!made.ok()) return made;
    if (const std::size_t blocks = pass.made.blocks.size(); blocks > allowed) {
        return fail(too_many_blocks(pass.made.proof, blocks, allowed, inputs.settings));
    }
    return done();
}

result<std::string> make_from_images(const bankmake_options& options, const bankmake_outputs& outputs) {
    input_cache cache;
    result<image_inputs> inputs = look_at_image_inputs(options, outputs, cache);
    if (!inputs) return inputs.error;
    made_pass pass;
    if (status made = make_in_blocks(cache, options, *inputs, pass); !made.ok()) return made.error;
    pending_outputs pending;
    // The sprites are described only for the texts that name them (a
    // header, a JSON description): a bank alone needs its bytes.
    bank_description description;
    if (options.header || options.json) {
        description = describe_made_bank(*inputs, pass.made);
    } else {
        description.bytes = pass.made.bytes;
        description.clut_count = pass.made.blocks.size();
    }
    description.facts.prefix_names = options.prefix_names;
    if (status written = write_outputs(options, outputs, description, inputs->read_files, pending); !written.ok()) {
        return written.error;
    }
    print_warnings(pass.made.warnings, options.output);
    warn_of_bank_inputs(inputs->inputs);
    if (!options.quiet) print_images_summary(outputs.text, options, *inputs, pass.made);
    return put_outputs_in_place(options, outputs, pending);
}

// The bank's sprites as the texts beside it name them: each file's in turn.
bank_description describe_planar_bank(const planar_bank& made, cell_size size) {
    bank_description description;
    description.bytes = {made.bytes.get(), made.size};
    for (std::size_t f = 0; f < made.sprites_per_file.size(); ++f) {
        for (std::uint32_t k = 0; k < made.sprites_per_file[f]; ++k) {
            description.sprites.push_back(
                {f, k, static_cast<std::uint8_t>(size.width), static_cast<std::uint8_t>(size.height)});
        }
    }
    return description;
}

result<std::string> make_from_planar(const bankmake_options& options, const bankmake_outputs& outputs) {
    result<planar_inputs> inputs = read_planar_inputs(options, outputs);
    if (!inputs) return inputs.error;
    std::vector<std::span<const std::uint8_t>> data;
    for (const whole_file& file : inputs->data) data.push_back(file.bytes());
    const result<planar_bank> made = make_planar_bank(data, options.inputs, *options.planar, inputs->clut);
    if (!made) return blamed_unless_named(bank_file_named(options), made.error);
    pending_outputs pending;
    const bank_description description = describe_planar_bank(*made, *options.planar);
    if (status written = write_outputs(options, outputs, description, inputs->read_files, pending); !written.ok()) {
        return written.error;
    }
    std::vector<make_warning> warnings = inputs->warnings;
    warnings.insert(warnings.end(), made->warnings.begin(), made->warnings.end());
    print_warnings(warnings, options.output);
    if (!options.quiet) print_planar_summary(outputs.text, options, *inputs, *made);
    return put_outputs_in_place(options, outputs, pending);
}

}  // namespace

result<std::string> run_bankmake(const bankmake_options& options) {
    const result<bankmake_outputs> outputs = find_outputs_writable(options);
    if (!outputs) return outputs.error;
    return options.planar ? make_from_planar(options, *outputs) : make_from_images(options, *outputs);
}

}  // namespace bankjoin
