// The merge: gathers each input bank's first CLUT block, its sprite table
// and its pixel data into three scratch files in the current directory
// ("clutdata", "pblkdata", "imgdata"), re-bases the pixel offsets for the
// merged layout, and writes the merged bank: header, CLUT blocks, table,
// pixel data. Every sprite's clut_index becomes the position of its input.
//
// At most one whole file is held in memory at a time, and the merged bank
// never is. On failure every file the run created is removed again and the
// merged file is left as it was.
#pragma once

#include <cstdio>
#include <optional>
#include <span>
#include <string>

inline constexpr const char* scratch_names[] = {"clutdata", "pblkdata", "imgdata"};
inline constexpr std::size_t scratch_count = 3;

struct merge_failure {
    std::optional<std::string> file;  // the file to blame, when there is one
    std::string reason;  // what is wrong, one line
};

// Merges `inputs`, in order, into the bank named `merged_name`, printing
// "Adding file <name>...\n" to `progress` before each input is loaded.
std::optional<merge_failure> merge_banks(const char* merged_name, std::span<const char* const> inputs,
                                         std::FILE* progress);
