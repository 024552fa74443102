// SPDX-License-Identifier: MIT
// Says what a bank holds, with the installed library: bank_summary FILE
#include <bankjoin/bank/sprite_bank.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

// Reads the whole file into memory, has check_bank accept or refuse it, and only then prints the
// header's counts and one line per table entry; exits with 2 for a wrong argument count and 1 for
// a file that can't be opened or is refused.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot be opened: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    // An empty file gives an empty vector, which still goes to check_bank.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    const bankjoin::result<bankjoin::bank_parts> parts = bankjoin::check_bank(bytes);
    if (!parts) {
        std::fprintf(stderr, "%s: %s\n", argv[1], parts.error.reason.c_str());
        return 1;
    }
    std::printf("%s: %u sprites, %u CLUT blocks\n", argv[1], parts->header.pblk_count, parts->header.clut_count);
    for (unsigned k = 0; k < parts->header.pblk_count; ++k) {
        // Entries lie back to back from table_at, so sprite 2 is read two entry sizes past it.
        const bankjoin::pblk_entry sprite =
            bankjoin::read_pblk_entry(bytes.data() + parts->table_at + k * bankjoin::pblk_entry_size);
        std::printf("  sprite %u: %u x %u, CLUT %u\n", k, sprite.width, sprite.height, sprite.clut_index);
    }
    return 0;
}
