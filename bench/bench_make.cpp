// SPDX-License-Identifier: MIT
// Times bankmake against decoding the same PNG with plain libpng:
//   bench_make BANKMAKE [ROUNDS]
//   bench_make --sheets DIR     (only writes the sheets into DIR, to profile with)
// The largest bank a sheet can give (bench_sheets.h: 3810 x 4335, 255 cells
// of 254 x 255, made with --cell 254x255), in flat art and in noise, each as
// a 4-bit and an 8-bit indexed PNG and an 8-bit RGBA PNG. The floor is a
// process that reads the same file through libpng row by row, rows as
// stored, and does nothing else. bankmake writes and closes its bank, over
// the bank of the round before as a user's second run would. The commands
// take turns; prints the median, the spread and the peak resident memory of
// each, the ratio, and bankmake's peak against 4.5 bytes a pixel + 16 MiB.
//
// A third process only writes a bank's worth of bytes the way bankmake puts
// its bank in place (bankjoin's careful output: an unnamed file beside the
// target, written, named, closed and checked, renamed over the file of the
// round before), for the part of bankmake's time that no decoder can take.
#include "bench_sheets.h"
#include "bench_timing.h"

#include <bankjoin/files/cleanup.h>
#include <bankjoin/files/output_file.h>

#include <png.h>
#include <sys/mman.h>

#include <climits>

using namespace bankjoin;
using namespace bankjoin::bench;

namespace {

// The floor: libpng alone, every row decoded into one buffer and dropped.
int decode_only(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    static std::vector<png_byte> row;  // outside the jump: nothing here needs a destructor
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, f);
    png_read_info(png, info);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return 0;
}

// The floor of writing: `size` bytes (as many as bankmake's bank) put in
// place at `name` by bankmake's own careful output, and nothing else.
int write_only(const char* name, const char* size_text) {
    if (!prepare_process("bench_make")) return 1;
    const std::size_t size = std::strtoull(size_text, nullptr, 10);
    // Memory never written: every page of it is the system's one page of
    // zeros, so that nothing but the writing is timed.
    void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return 1;
    const result<resolved_path> target = prepare_output(name);
    if (!target) return 1;
    const output_piece piece{name, &*target, {static_cast<const std::uint8_t*>(block), size}};
    pending_outputs pending;
    if (!write_pending({&piece, 1}, pending).ok()) return 1;
    return put_in_place(pending).ok() ? 0 : 1;
}

struct sheet_kind {
    const char* name;
    const char* file;
    art drawn;
    int indexed_depth;  // 0 for RGBA
};

const sheet_kind kinds[] = {
    {"flat art, indexed 4-bit", "flat-4.png", art::flat, 4}, {"flat art, indexed 8-bit", "flat-8.png", art::flat, 8},
    {"flat art, RGBA 8-bit", "flat-rgba.png", art::flat, 0}, {"noise, indexed 4-bit", "noise-4.png", art::noise, 4},
    {"noise, indexed 8-bit", "noise-8.png", art::noise, 8},  {"noise, RGBA 8-bit", "noise-rgba.png", art::noise, 0},
};

}  // namespace

// "bench_make BANKMAKE [ROUNDS]" writes the sheets in a child of its own, so
// that the processes the timed commands are forked from stay small (a
// child's peak memory counts what it was forked from).
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return decode_only(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--write") return write_only(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--sheets") {
        for (const sheet_kind& k : kinds) {
            if (!write_bytes(std::string(argv[2]) + "/" + k.file, sheet_png(k.drawn, k.indexed_depth))) return 1;
        }
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make BANKMAKE [ROUNDS]\n");
        return 2;
    }
    char bankmake[PATH_MAX];
    if (!realpath(argv[1], bankmake)) {
        std::perror(argv[1]);
        return 1;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    char pattern[] = "/tmp/bankmake-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern, self = self_path();
    const pid_t writer = fork();
    if (writer == 0) {
        for (const sheet_kind& k : kinds) {
            if (!write_bytes(dir + "/" + k.file, sheet_png(k.drawn, k.indexed_depth))) _exit(1);
        }
        _exit(0);
    }
    int status = 0;
    waitpid(writer, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_make: cannot write the sheets in %s\n", dir.c_str());
        return 1;
    }
    const double pixels = double{sheet_width} * sheet_height;
    const long budget = static_cast<long>(pixels * 4.5 / 1024) + 16 * 1024;
    for (const sheet_kind& k : kinds) {
        // The bank's size, from a first making.
        const std::string bank = dir + "/out.bnk";
        std::system(
            ("cd '" + dir + "' && '" + bankmake + "' --cell 254x255 -o out.bnk " + k.file + " >/dev/null").c_str());
        struct stat made {};
        if (stat(bank.c_str(), &made) != 0) {
            std::fprintf(stderr, "bench_make: bankmake made no bank of %s\n", k.file);
            return 1;
        }
        const std::vector<command> commands = {
            {"bankmake", {bankmake, "--cell", "254x255", "-o", "out.bnk", k.file}},
            {"libpng decode, rows as stored", {self, "--decode", k.file}},
            {"writing the bank's bytes alone", {self, "--write", "written.bnk", std::to_string(made.st_size)}}};
        const std::vector<timing> t = interleaved(dir, commands, rounds);
        std::printf("%s: %u x %u (%.1f Mpx), 255 sprites, %d rounds, median (fastest-slowest)\n", k.name, sheet_width,
                    sheet_height, pixels / 1e6, rounds);
        print_timing(commands[0], t[0]);
        print_timing(commands[1], t[1]);
        print_timing(commands[2], t[2]);
        print_ratio("bankmake / libpng decode", t[0], t[1], 1.0);
        std::printf("  ratio %-40s %5.2f\n", "writing alone / libpng decode", t[2].median / t[1].median);
        std::printf("  bankmake's peak against 4.5 bytes a pixel + 16 MiB (%ld KiB): %s\n", budget,
                    t[0].max_rss_kib <= budget ? "within" : "OVER");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
