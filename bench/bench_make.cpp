// Times bankmake against decoding the same PNG with libpng alone:
//   bench_make BANKMAKE [REPEATS]
// The largest bank a sheet can give: one PNG of 15 x 17 cells of 254 x 255
// (3810 x 4335, 16.5 Mpx, 255 sprites) made into a bank with --cell
// 254x255. The floor is a process that reads the same file through libpng
// row by row and does nothing else: the rows as libpng decodes them (for a
// 4-bit image, two pixels to a byte), and, for the indexed sheet, also one
// byte a pixel through libpng's own unpacking (png_set_packing), the form in
// which a program gets pixels from libpng.
// The sheet is drawn twice: as a 4-bit indexed PNG with a 16-colour palette,
// the form artists keep such sheets in, and as an 8-bit RGBA PNG of the same
// picture. The commands take turns, so that a change in the machine's load
// touches them alike. Prints the median wall time and the peak resident
// memory of each, the ratios, and bankmake's peak against 1 byte per pixel
// + 16 MiB.
#include <bankjoin/support/png_fixture.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

constexpr std::uint32_t cell_width = 254, cell_height = 255, columns = 15, rows = 17;
constexpr std::uint32_t sheet_width = cell_width * columns, sheet_height = cell_height * rows;

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct measured {
    double seconds;
    long max_rss_kib;
};

measured run(const std::string& dir, const std::vector<std::string>& argv) {
    const double start = now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(126);
        const int null = open("/dev/null", O_WRONLY);
        if (null < 0 || dup2(null, 1) < 0) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_make: %s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {seconds, usage.ru_maxrss};
}

// Runs each command `times` times, taking turns; the median time and the
// largest peak of each.
std::vector<measured> medians(int times, const std::string& dir, const std::vector<std::vector<std::string>>& commands) {
    std::vector<std::vector<double>> seconds(commands.size());
    std::vector<measured> out(commands.size(), {0, 0});
    for (int i = 0; i < times; ++i) {
        for (std::size_t c = 0; c < commands.size(); ++c) {
            const measured m = run(dir, commands[c]);
            seconds[c].push_back(m.seconds);
            out[c].max_rss_kib = std::max(out[c].max_rss_kib, m.max_rss_kib);
        }
    }
    for (std::size_t c = 0; c < commands.size(); ++c) {
        std::sort(seconds[c].begin(), seconds[c].end());
        out[c].seconds = seconds[c][seconds[c].size() / 2];
    }
    return out;
}

// The colour index of a pixel of the sheet: in each cell an oval figure in
// bands of colours 1 to 15 on a transparent ground, like a sprite.
std::uint8_t art(std::uint32_t x, std::uint32_t y) {
    const std::uint32_t cell = (y / cell_height) * columns + x / cell_width;
    const double dx = (static_cast<double>(x % cell_width) - 127.0) / 120.0;
    const double dy = (static_cast<double>(y % cell_height) - 127.0) / (100.0 + static_cast<double>(cell % 20));
    if (dx * dx + dy * dy > 1.0) return 0;
    return static_cast<std::uint8_t>(1 + (x % cell_width / 6 + y % cell_height / 9 + cell) % 15);
}

std::vector<test_png::rgba> palette() {
    std::vector<test_png::rgba> p{{0, 0, 0, 0}};
    for (std::uint8_t i = 1; i < 16; ++i) {
        p.push_back({static_cast<std::uint8_t>(i * 17), static_cast<std::uint8_t>(255 - i * 13),
                     static_cast<std::uint8_t>(i * 40 % 256), 255});
    }
    return p;
}

bool write_file(const std::string& path, const test_png::bytes& data) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && ok;
}

std::string write_sheets() {
    char pattern[] = "/tmp/bankmake-bench-XXXXXX";
    if (!mkdtemp(pattern)) std::exit(1);
    const std::string dir = pattern;
    const std::vector<test_png::rgba> colours = palette();
    test_png::spec indexed{sheet_width, sheet_height, PNG_COLOR_TYPE_PALETTE, 4, false, colours, {}, {}};
    test_png::spec rgba{sheet_width, sheet_height, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, {}, {}, {}};
    indexed.samples.reserve(std::size_t{sheet_width} * sheet_height);
    rgba.samples.reserve(std::size_t{sheet_width} * sheet_height * 4);
    for (std::uint32_t y = 0; y < sheet_height; ++y) {
        for (std::uint32_t x = 0; x < sheet_width; ++x) {
            const std::uint8_t i = art(x, y);
            indexed.samples.push_back(i);
            rgba.samples.insert(rgba.samples.end(), colours[i].begin(), colours[i].end());
        }
    }
    if (!write_file(dir + "/sheet.png", test_png::encode(indexed)) ||
        !write_file(dir + "/sheet-rgba.png", test_png::encode(rgba))) {
        std::fprintf(stderr, "bench_make: cannot write the sheets in %s\n", dir.c_str());
        std::exit(1);
    }
    return dir;
}

// The floor: libpng alone, every row decoded into one buffer and dropped;
// with `unpack`, 1-, 2- and 4-bit samples spread one to a byte by libpng.
int decode_only(const char* name, bool unpack) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return 1;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    static std::vector<png_byte> row;  // outside the jump: nothing here needs a destructor
    if (setjmp(png_jmpbuf(png))) return 1;
    png_init_io(png, f);
    png_read_info(png, info);
    if (unpack && png_get_bit_depth(png, info) < 8) png_set_packing(png);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return 0;
}

void bench(const char* title, const std::string& bankmake, const std::string& self, const std::string& dir,
           const std::string& sheet, bool packed, int repeats) {
    std::vector<std::vector<std::string>> commands = {{bankmake, "--cell", "254x255", "-o", "out.bnk", sheet},
                                                      {self, "--decode", sheet}};
    if (packed) commands.push_back({self, "--decode-unpacked", sheet});
    medians(1, dir, commands);  // warm the page cache
    const std::vector<measured> m = medians(repeats, dir, commands);
    const double pixels = double{sheet_width} * sheet_height;
    const long budget = static_cast<long>(pixels / 1024) + 16 * 1024;
    std::printf("%s: %u x %u (%.1f Mpx), 255 sprites, median of %d runs\n", title, sheet_width, sheet_height,
                pixels / 1e6, repeats);
    std::printf("  bankmake                         %8.2f ms  peak %7ld KiB\n", m[0].seconds * 1e3, m[0].max_rss_kib);
    std::printf("  libpng decode, rows as stored    %8.2f ms  peak %7ld KiB  bankmake / it %5.2f (goal 1.3)\n",
                m[1].seconds * 1e3, m[1].max_rss_kib, m[0].seconds / m[1].seconds);
    if (packed) {
        std::printf("  libpng decode, one byte a pixel  %8.2f ms  peak %7ld KiB  bankmake / it %5.2f\n",
                    m[2].seconds * 1e3, m[2].max_rss_kib, m[0].seconds / m[2].seconds);
    }
    std::printf("  bankmake's peak against 1 byte a pixel + 16 MiB (%ld KiB): %s\n", budget,
                m[0].max_rss_kib <= budget ? "within" : "OVER");
}

}  // namespace

// "bench_make BANKMAKE [REPEATS]" writes the sheets, then runs itself again
// as "bench_make --measure ..." so that the process the timed commands are
// forked from is small; "bench_make --decode FILE" is the floor.
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return decode_only(argv[2], false);
    if (argc == 3 && std::string(argv[1]) == "--decode-unpacked") return decode_only(argv[2], true);
    if (argc == 5 && std::string(argv[1]) == "--measure") {
        const int repeats = std::atoi(argv[3]);
        const std::string self = argv[0];
        bench("indexed 4-bit sheet", argv[2], self, argv[4], "sheet.png", true, repeats);
        bench("RGBA 8-bit sheet", argv[2], self, argv[4], "sheet-rgba.png", false, repeats);
        std::system(("rm -rf '" + std::string(argv[4]) + "'").c_str());
        return 0;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make BANKMAKE [REPEATS]\n");
        return 2;
    }
    // The commands run in the directory of the sheets: BANKMAKE by its
    // whole path, however it was given.
    char bankmake[PATH_MAX];
    if (!realpath(argv[1], bankmake)) {
        std::perror(argv[1]);
        return 1;
    }
    std::string dir = write_sheets();
    std::string repeats = argc > 2 ? argv[2] : "21";
    char measure[] = "--measure";
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = '\0';
    char* args[] = {self, measure, bankmake, repeats.data(), dir.data(), nullptr};
    execv(self, args);
    std::perror("bench_make: exec");
    return 1;
}
