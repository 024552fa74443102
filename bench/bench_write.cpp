// SPDX-License-Identifier: MIT
// Times bankinfo's PNG output against the same work on plain libpng:
//   bench_write BANKINFO BANKMAKE [ROUNDS [DIR]]
// in a scratch directory made under DIR (/tmp by default; /dev/shm for a
// tmpfs). Four banks, two of flat art and two of noise: one of the largest
// sprites a sheet gives (255 sprites of 254 x 255, made by BANKMAKE from
// the sheets of bench_sheets.h) and one of the most sprites a bank holds
// (65,280 of 16 x 16, built here). For each:
// - bankinfo --png against "bench_write --sheet-libpng": the same bank drawn
//   by the same code into the same picture, written by libpng with its
//   default settings (its choice of five filters for every row, zlib level
//   6) into a file of its own;
// - bankinfo --extract against "bench_write --extract-floor", the careful
//   floor: each sprite unpacked one index a byte and encoded by libpng with
//   its defaults into memory, written into an unnamed file in the directory
//   (O_TMPFILE), linked under its name (or under a temporary one, renamed
//   over the file of the round before), closed, and its listing line
//   written out. Every round after the first replaces the files of the one
//   before, as a build that extracts again does.
// The sizes of both sides' files are printed.
#include "bench_sheets.h"
#include "bench_timing.h"

#include <tests/support/bank_builder.h>

#include <bankjoin/bank/sprite_bank.h>
#include <bankjoin/info/bank_info.h>
#include <bankjoin/info/extract.h>

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace bankjoin;
using namespace bankjoin::bench;

namespace {

std::vector<std::uint8_t> read_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// libpng with its defaults. Nothing from the setjmp on needs a destructor.
struct libpng_job {
    std::uint32_t width, height;
    int bit_depth, colour_type;
    const png_color* palette;
    const png_byte* alpha;
    int alpha_count;
    void (*row)(const void* context, std::uint32_t y, std::uint8_t* out);
    const void* context;
    std::uint8_t* buffer;
};

bool write_libpng(FILE* f, const libpng_job& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, job.width, job.height, job.bit_depth, job.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (job.palette) png_set_PLTE(png, info, job.palette, 16);
    if (job.alpha_count > 0) png_set_tRNS(png, info, job.alpha, job.alpha_count, nullptr);
    png_write_info(png, info);
    if (job.bit_depth < 8) png_set_packing(png);
    for (std::uint32_t y = 0; y < job.height; ++y) {
        job.row(job.context, y, job.buffer);
        png_write_row(png, job.buffer);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

struct sheet_context {
    std::span<const std::uint8_t> bytes;
    const bank_parts* parts;
    const sheet_layout* layout;
};

void sheet_row(const void* context, std::uint32_t y, std::uint8_t* out) {
    const auto* s = static_cast<const sheet_context*>(context);
    render_sheet_row(s->bytes, *s->parts, *s->layout, y, {out, std::size_t{s->layout->width} * 4});
}

int sheet_libpng(const char* bank, const char* out) {
    const std::vector<std::uint8_t> bytes = read_bytes(bank);
    const result<bank_parts> parts = check_bank(bytes);
    if (!parts) return 1;
    const sheet_layout layout = lay_out_sheet(bytes, *parts);
    std::vector<std::uint8_t> row(std::size_t{layout.width} * 4);
    const sheet_context context{bytes, &*parts, &layout};
    FILE* f = std::fopen(out, "wb");
    if (!f) return 1;
    const bool ok = write_libpng(f, {layout.width, layout.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, nullptr, nullptr, 0,
                                     sheet_row, &context, row.data()});
    return std::fclose(f) == 0 && ok ? 0 : 1;
}

struct sprite_context {
    const std::uint8_t* indices;
    std::uint32_t width;
};

void sprite_row(const void* context, std::uint32_t y, std::uint8_t* out) {
    const auto* s = static_cast<const sprite_context*>(context);
    std::memcpy(out, s->indices + std::size_t{y} * s->width, s->width);
}

// libpng into memory, for the careful floor.
struct memory_file {
    std::vector<std::uint8_t> bytes;
};

void to_memory(png_structp png, png_bytep data, png_size_t size) {
    auto* m = static_cast<memory_file*>(png_get_io_ptr(png));
    m->bytes.insert(m->bytes.end(), data, data + size);
}

void no_flush(png_structp) {}

bool encode_libpng(memory_file& m, const libpng_job& job) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &m, to_memory, no_flush);
    png_set_IHDR(png, info, job.width, job.height, job.bit_depth, job.colour_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, job.palette, 16);
    if (job.alpha_count > 0) png_set_tRNS(png, info, job.alpha, job.alpha_count, nullptr);
    png_write_info(png, info);
    png_set_packing(png);
    for (std::uint32_t y = 0; y < job.height; ++y) {
        job.row(job.context, y, job.buffer);
        png_write_row(png, job.buffer);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// The careful floor: each sprite encoded by libpng with its defaults into
// memory, written into an unnamed file in the directory (O_TMPFILE),
// linked under its name, or, where a file has the name, under a temporary
// one and renamed over it; closed, and its listing line written out.
int extract_floor(const char* bank, const char* dir) {
    const std::vector<std::uint8_t> bytes = read_bytes(bank);
    const result<bank_parts> parts = check_bank(bytes);
    if (!parts) return 1;
    mkdir(dir, 0777);
    const extraction plan = plan_extraction(bank, bytes, *parts);
    std::vector<std::uint8_t> row(256);
    memory_file m;
    for (const extracted_sprite& s : plan.sprites) {
        const std::vector<std::uint8_t> indices = sprite_indices(bytes, s);
        png_color colours[16];
        png_byte alpha[16];
        int alpha_count = 0;
        for (int i = 0; i < 16; ++i) {
            colours[i] = {s.palette[i][0], s.palette[i][1], s.palette[i][2]};
            alpha[i] = s.palette[i][3];
            if (alpha[i] != 255) alpha_count = i + 1;
        }
        const sprite_context context{indices.data(), s.width};
        m.bytes.clear();
        if (!encode_libpng(m, {s.width, s.height, 4, PNG_COLOR_TYPE_PALETTE, colours, alpha, alpha_count, sprite_row,
                               &context, row.data()})) {
            return 1;
        }
        const std::string target = path_in_directory(dir, s.file_name);
        const int fd = open(dir, O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd < 0 || write(fd, m.bytes.data(), m.bytes.size()) != static_cast<ssize_t>(m.bytes.size())) return 1;
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        if (linkat(AT_FDCWD, self, AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const std::string temp = path_in_directory(dir, "." + s.file_name + ".tmp");
            if (errno != EEXIST || linkat(AT_FDCWD, self, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) != 0 ||
                rename(temp.c_str(), target.c_str()) != 0) {
                return 1;
            }
        }
        if (close(fd) != 0) return 1;
        std::printf("  %s: sprite %zu, %u x %u, CLUT %u\n", target.c_str(), s.index, s.width, s.height,
                    s.record.clut_index);
        if (std::fflush(stdout) != 0) return 1;
    }
    return 0;
}

// A bank of the most sprites a bank holds, 65,280 of 16 x 16, each the art
// of a whole cell of the sheets drawn small (flat art) or noise, in 16 CLUT
// blocks, sprite k coloured by block k % 16.
test_bank::bytes small_sprites_bank(art a) {
    std::vector<std::vector<std::uint16_t>> cluts(16);
    for (unsigned c = 0; c < 16; ++c) {
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned r = (i * 2 + c) & 31, g = (i * 5 + c * 3) & 31, b = (31 - i - c) & 31;
            cluts[c].push_back(static_cast<std::uint16_t>(i == 0 ? 0 : 0x8000 | r | g << 5 | b << 10));
        }
    }
    constexpr std::uint32_t count = 65280, side = 16;
    std::vector<test_bank::given_sprite> sprites(count);
    for (std::uint32_t k = 0; k < count; ++k) {
        test_bank::given_sprite& s = sprites[k];
        s.width = s.height = side;
        s.clut_index = static_cast<std::uint16_t>(k % 16);
        const auto at = [&](std::uint32_t x, std::uint32_t y) {
            const std::uint32_t sx = ((k % 255) * side + x) * cell_width / side % sheet_width;
            const std::uint32_t sy = ((k / 255) * side + y) * cell_height / side % sheet_height;
            return index_at(a, sx, sy);
        };
        for (std::uint32_t y = 0; y < side; ++y) {
            for (std::uint32_t x = 0; x < side; x += 2) {
                s.pixels.push_back(static_cast<std::uint8_t>(at(x, y) | at(x + 1, y) << 4));
            }
        }
    }
    return test_bank::bank_of(cluts, sprites);
}

long long bytes_in(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    if (!S_ISDIR(st.st_mode)) return st.st_size;
    long long total = 0;
    std::vector<std::string> names;
    const std::string list = "ls '" + path + "'";
    FILE* ls = popen(list.c_str(), "r");
    char name[4096];
    while (ls && std::fgets(name, sizeof name, ls)) {
        name[std::strcspn(name, "\n")] = '\0';
        total += bytes_in(path + "/" + name);
    }
    if (ls) pclose(ls);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--sheet-libpng") return sheet_libpng(argv[2], argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--extract-floor") return extract_floor(argv[2], argv[3]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_write BANKINFO BANKMAKE [ROUNDS]\n");
        return 2;
    }
    char bankinfo[PATH_MAX], bankmake[PATH_MAX];
    if (!realpath(argv[1], bankinfo) || !realpath(argv[2], bankmake)) {
        std::perror("bench_write");
        return 1;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    const std::string where = argc > 4 ? argv[4] : "/tmp";
    std::string pattern = where + "/bankinfo-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("bench_write");
        return 1;
    }
    const std::string dir = pattern, self = self_path();
    for (const bool small : {false, true}) {
        for (const art a : {art::flat, art::noise}) {
            const std::string stem = std::string(a == art::flat ? "flat" : "noise") + (small ? "-small" : "");
            const std::string bank = stem + ".bnk";
            if (small) {
                if (!write_bytes(dir + "/" + bank, small_sprites_bank(a))) return 1;
            } else {
                // The sheet is drawn in a child, so that the processes the
                // timed commands are forked from stay small.
                const pid_t writer = fork();
                if (writer == 0) _exit(write_bytes(dir + "/" + stem + ".png", sheet_png(a, 4)) ? 0 : 1);
                int status = 0;
                waitpid(writer, &status, 0);
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
                long ignored = 0;
                run_once(dir, {"bankmake", {bankmake, "--cell", "254x255", "-o", bank, stem + ".png"}}, ignored);
            }
            // A bank of 65,280 sprites takes seconds a round: a third of the rounds.
            const int n = small ? std::max(3, rounds / 3) : rounds;
            std::printf("%s: a bank of %s (%lld bytes) in %s, %d rounds, median (fastest-slowest)\n", art_name(a),
                        small ? "65,280 sprites of 16 x 16" : "255 sprites of 254 x 255", bytes_in(dir + "/" + bank),
                        where.c_str(), n);
            const std::vector<command> sheet = {
                {"bankinfo --png", {bankinfo, "--png", "sheet.png", bank}},
                {"libpng, default settings", {self, "--sheet-libpng", bank, "floor.png"}}};
            const std::vector<timing> t = interleaved(dir, sheet, n);
            print_timing(sheet[0], t[0]);
            print_timing(sheet[1], t[1]);
            print_ratio("bankinfo --png / libpng", t[0], t[1], 0.5);
            std::printf("  sheet %lld bytes, libpng's %lld\n", bytes_in(dir + "/sheet.png"),
                        bytes_in(dir + "/floor.png"));
            std::system(("rm -rf '" + dir + "/sprites' '" + dir + "/floor-sprites'").c_str());
            const std::vector<command> extract = {
                {"bankinfo --extract", {bankinfo, "--extract", "sprites", bank}},
                {"careful floor on libpng", {self, "--extract-floor", bank, "floor-sprites"}}};
            const std::vector<timing> e = interleaved(dir, extract, n);
            print_timing(extract[0], e[0]);
            print_timing(extract[1], e[1]);
            print_ratio("bankinfo --extract / careful floor", e[0], e[1], 1.1);
            const long long ours = bytes_in(dir + "/sprites"), theirs = bytes_in(dir + "/floor-sprites");
            std::printf("  files %lld bytes in all, libpng's %lld (%+.1f%%, goal at most +3%%)\n", ours, theirs,
                        100.0 * static_cast<double>(ours - theirs) / static_cast<double>(theirs));
            std::system(("rm -rf '" + dir + "/sprites' '" + dir + "/floor-sprites'").c_str());
        }
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
