// SPDX-License-Identifier: MIT
#include <bankjoin/tool/bankmake_outputs.h>

#include <bankjoin/base/quoted_name.h>
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/depfile.h>
#include <bankjoin/tool/messages.h>

#include <optional>

namespace bankjoin {

namespace {

// The texts written beside the bank.
struct side_texts {
    // A text that was not asked for stays empty. output_bytes hands out views of these strings, so
    // the object has to live until the outputs are written.
    std::string header, json, depfile;
};

// Whether every name can stand in the dependency file.
status check_depfile_names(const bankmake_options& options, std::span<const std::string> names) {
    // The failure is blamed on the dependency file, with the unusable name quoted in the message.
    // Callers must have --depfile set, as its name is dereferenced.
    for (const std::string& name : names) {
        if (!depfile_can_hold(name)) {
            return fail_in(*options.depfile, "the name " + quoted_name(name) + " cannot stand in a dependency file");
        }
    }
    return done();
}

// The targets are those of the bank, the header and the JSON description that were asked for; the
// dependency file does not list itself. With -o o.bnk and --header o.h there are two targets, and
// both depend on each file in `read_files`.
result<std::string> depfile_text_of(const bankmake_options& options, std::span<const std::string> read_files) {
    std::vector<std::string> targets;
    for (const std::optional<std::string>* name : {&options.output, &options.header, &options.json}) {
        if (*name) targets.push_back(**name);
    }
    // Targets and read files are both checked before the rule is made, because the result of
    // depfile_text is dereferenced below without a test of its own.
    if (status held = check_depfile_names(options, targets); !held.ok()) return held.error;
    if (status held = check_depfile_names(options, read_files); !held.ok()) return held.error;
    return *depfile_text(targets, read_files);
}

// The header, the description and the dependency rule for a made bank.
result<side_texts> make_side_texts(const bankmake_options& options, const bank_description& bank,
                                   std::span<const std::string> read_files) {
    side_texts texts;
    if (options.header) {
        const result<std::string> text =
            c_header_text(*options.header, *options.output, options.inputs, bank.sprites, bank.clut_count, bank.facts);
        if (!text) return blamed_on(*options.header, text.error);
        texts.header = *text;
    }
    if (options.json)
        texts.json = bank_json_text(*options.output, bank.bytes, options.inputs, bank.sprites, bank.facts);
    if (options.depfile) {
        result<std::string> text = depfile_text_of(options, read_files);
        if (!text) return text.error;
        texts.depfile = std::move(*text);
    }
    return texts;
}

// This is a view and not a copy, so the string must outlive it and stay unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of one output: the bank's, or those of the text beside it.
std::span<const std::uint8_t> output_bytes(const bankmake_options& options, const bankmake_output& output,
                                           std::span<const std::uint8_t> bank, const side_texts& texts) {
    // Outputs are told apart by the address of their name, not by its text. `options` must
    // therefore be the very object that find_outputs_writable was given; with a copy no address
    // would match, and each output would get the dependency text.
    if (options.output && output.name == &*options.output) return bank;
    if (options.header && output.name == &*options.header) return bytes_of(texts.header);
    if (options.json && output.name == &*options.json) return bytes_of(texts.json);
    return bytes_of(texts.depfile);
}

// "o.bnk was written", "o.bnk, o.h and o.json were written".
std::string written_note(const bankmake_outputs& outputs) {
    std::string note;
    const std::size_t count = outputs.all.size();
    for (std::size_t i = 0; i < count; ++i) {
        // The last name is joined by " and ", those between by ", ". With three names, i = 1 gets
        // the comma and i = 2 the "and"; with two, i = 1 is already the last.
        note += (i == 0 ? "" : i + 1 == count ? " and " : ", ") + quoted_name(*outputs.all[i].name);
    }
    return note + (count == 1 ? " was written" : " were written");
}

}  // namespace

result<bankmake_outputs> find_outputs_writable(const bankmake_options& options) {
    // The order of these rows becomes the order of outputs.all, and so that of the pieces written
    // and of the names in written_note.
    const struct {
        const char* what;
        const char* option;
        const std::optional<std::string>* name;
    } wanted[] = {{"the bank", "-o", &options.output},
                  {"the header", "--header", &options.header},
                  {"the JSON description", "--json", &options.json},
                  {"the dependency file", "--depfile", &options.depfile}};
    bankmake_outputs outputs;
    // The text goes out of the way of a bank or header written to standard
    // output.
    for (const auto& [what, option, name] : wanted) {
        if (*name && is_standard_output((*name)->c_str())) outputs.text = stderr;
    }
    for (const auto& [what, option, name] : wanted) {
        if (!*name) continue;
        result<resolved_path> target = prepare_output((*name)->c_str());
        if (!target) return blamed_on(**name, target.error);
        bankmake_output made{what, option, &**name, *target, identify_target(*target)};
        // Each output is compared with those accepted before it, by identity and not by the name
        // as spelled. The later one is blamed: with the same file for -o and --header, the failure
        // names the header.
        for (const bankmake_output& earlier : outputs.all) {
            if (earlier.place == made.place) {
                return fail_in(**name, std::string("is also ") + earlier.what + " (" + earlier.option + "); " + what +
                                           " needs a file of its own");
            }
        }
        outputs.all.push_back(std::move(made));
    }
    return outputs;
}

// An input that cannot be identified is let through, so a failure to open it is not reported from
// here.
status refuse_if_output(const bankmake_outputs& outputs, const std::string& input) {
    const result<target_identity> place = identify_existing(input.c_str());
    if (!place) return done();
    for (const bankmake_output& output : outputs.all) {
        if (*place == output.place) return fail_in(*output.name, "is the same file as the input " + quoted_name(input));
    }
    return done();
}

// The texts are all made before anything is written, so a header or dependency rule that fails
// stops the run with no output written. The pieces only point at the targets in `outputs`, at the
// bank's bytes and at `texts`, and these have to stay in place until write_pending returns.
status write_outputs(const bankmake_options& options, const bankmake_outputs& outputs, const bank_description& bank,
                     std::span<const std::string> read_files, pending_outputs& pending) {
    const result<side_texts> texts = make_side_texts(options, bank, read_files);
    if (!texts) return texts.error;
    std::vector<output_piece> pieces;
    for (const bankmake_output& output : outputs.all) {
        pieces.push_back({output.name->c_str(), &output.target, output_bytes(options, output, bank.bytes, *texts)});
    }
    if (const status written = write_pending(pieces, pending); !written.ok()) {
        return blamed_unless_named(options.output.value_or(""), written.error);
    }
    return done();
}

result<std::string> put_outputs_in_place(const bankmake_options& options, const bankmake_outputs& outputs,
                                         pending_outputs& pending) {
    // The flush has to come before put_in_place: if it fails, this returns while the outputs are
    // still only pending. The failure is marked as belonging to no file, since it concerns the
    // summary's stream.
    if (const status said = flush_checked(outputs.text); !said.ok()) return blamed_on_none(said.error);
    if (const status placed = put_in_place(pending); !placed.ok()) {
        return blamed_unless_named(options.output.value_or(""), placed.error);
    }
    return options.output ? written_note(outputs) : std::string();
}

}  // namespace bankjoin
