// SPDX-License-Identifier: MIT
// Times bankmake against plain libpng doing the same work:
//   bench_make BANKMAKE [ROUNDS [FILTER]]
//   bench_make --sheets DIR     (only writes the sheets into DIR, to profile with)
// The sheets (bench_sheets.h) are of three kinds of art (flat, shapes,
// noise), each as a 4-bit and an 8-bit indexed PNG and an 8-bit RGBA PNG, in
// four layouts: big sprites (cells of 254 x 255) and small ones (16 x 16),
// each on a sheet of about 1 Mpx and one of about 16 Mpx. FILTER, when
// given, keeps the sheets whose title holds it ("16x16", "noise").
//
// Each sheet is made into a bank with --cell, over the bank of the round
// before as a user's second run would, against two floors in the same
// rounds, taking turns (bench_timing.h):
// - libpng's decode alone: the file read through libpng row by row into one
//   row buffer, rows as stored, and nothing else;
// - the straightforward program: that decode, then the bank's bytes (as many
//   as bankmake's bank) written to a new file beside the old one, closed and
//   renamed over it. It is the floor of the work: no decoder reads faster,
//   and no bank is written with less.
// Prints the median, the spread (fastest-slowest round) and the peak
// resident memory of each, the ratios with their spread (the least and
// greatest of one round's), and bankmake's peak against the bank's size +
// one band of RGBA rows a cell high + 16 MiB.
//
// In quick mode (BANKJOIN_BENCH_QUICK=1) only the 1 Mpx sheets, one round.
#include "bench_sheets.h"
#include "bench_timing.h"

#include <png.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>

using namespace bankjoin;
using namespace bankjoin::bench;

namespace {

// libpng alone, every row decoded into one buffer and dropped.
bool decode(const char* name) {
    FILE* f = std::fopen(name, "rb");
    if (!f) return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    static std::vector<png_byte> row;  // outside the jump: nothing here needs a destructor
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, f);
    png_read_info(png, info);
    png_read_update_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    const png_uint_32 height = png_get_image_height(png, info);
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row.data(), nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return true;
}

// `size` bytes written to a new file beside `name` and renamed over it.
bool write_over(const char* name, std::size_t size) {
    // Memory never written: every page of it is the system's one page of
    // zeros, so that nothing but the writing is timed.
    void* block = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) return false;
    const std::string temporary = std::string(name) + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const auto* bytes = static_cast<const char*>(block);
    for (std::size_t done = 0; done < size;) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return close(fd) == 0 && rename(temporary.c_str(), name) == 0;
}

struct sheet_case {
    std::string title, file;
    art drawn;
    int indexed_depth;  // 0 for RGBA
    sheet_cells layout;
};

std::vector<sheet_case> sheet_cases() {
    struct named_layout {
        const char* name;
        sheet_cells layout;
        bool quick;
    };
    const named_layout layouts[] = {
        {"254x255 cells, 1 Mpx", {254, 255, 4, 4}, true},
        {"254x255 cells, 16 Mpx", {254, 255, 15, 17}, false},
        {"16x16 cells, 1 Mpx", {16, 16, 64, 64}, true},
        {"16x16 cells, 16 Mpx", {16, 16, 256, 255}, false},
    };
    const struct {
        const char* name;
        int depth;
    } depths[] = {{"indexed 4-bit", 4}, {"indexed 8-bit", 8}, {"RGBA 8-bit", 0}};
    std::vector<sheet_case> cases;
    for (const named_layout& l : layouts) {
        if (quick_mode() && !l.quick) continue;
        for (const art a : {art::flat, art::shapes, art::noise}) {
            for (const auto& d : depths) {
                sheet_case c;
                c.title = std::string(art_name(a)) + ", " + d.name + ", " + l.name;
                c.file = "sheet-" + std::to_string(cases.size()) + ".png";
                c.drawn = a;
                c.indexed_depth = d.depth;
                c.layout = l.layout;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

// Writes the sheets into `dir`, a few at a time, each in a child of its own.
bool write_sheets(const std::string& dir, const std::vector<sheet_case>& cases) {
    constexpr std::size_t at_once = 4;
    std::vector<pid_t> children;
    bool ok = true;
    const auto reap = [&] {
        int status = 0;
        if (waitpid(children.front(), &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
        children.erase(children.begin());
    };
    for (const sheet_case& c : cases) {
        if (children.size() == at_once) reap();
        const pid_t child = fork();
        if (child == 0) _exit(write_bytes(dir + "/" + c.file, sheet_png(c.drawn, c.indexed_depth, c.layout)) ? 0 : 1);
        if (child < 0) return false;
        children.push_back(child);
    }
    while (!children.empty()) reap();
    return ok;
}

}  // namespace

// "bench_make BANKMAKE [ROUNDS [FILTER]]" writes the sheets in children of
// its own, so that the process the timed commands are forked from stays
// small (a child's peak memory counts what it was forked from).
int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--decode") return decode(argv[2]) ? 0 : 1;
    if (argc == 5 && std::string(argv[1]) == "--floor") {
        return decode(argv[2]) && write_over(argv[3], std::strtoull(argv[4], nullptr, 10)) ? 0 : 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--sheets") return write_sheets(argv[2], sheet_cases()) ? 0 : 1;
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_make BANKMAKE [ROUNDS [FILTER]]\n");
        return 2;
    }
    char bankmake[PATH_MAX];
    if (!realpath(argv[1], bankmake)) {
        std::perror(argv[1]);
        return 1;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    const std::string filter = argc > 3 ? argv[3] : "";
    std::vector<sheet_case> cases;
    for (const sheet_case& c : sheet_cases()) {
        if (c.title.find(filter) != std::string::npos) cases.push_back(c);
    }
    char pattern[] = "/tmp/bankmake-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::string dir = pattern, self = self_path();
    if (!write_sheets(dir, cases)) {
        std::fprintf(stderr, "bench_make: cannot write the sheets in %s\n", dir.c_str());
        return 1;
    }
    std::printf("bench_make %s %d%s%s: bankmake --cell WxH -o out.bnk SHEET against libpng\n", argv[1], rounds,
                filter.empty() ? "" : " ", filter.c_str());
    bool within = true;
    for (const sheet_case& c : cases) {
        const sheet_cells& l = c.layout;
        const std::string cell = std::to_string(l.cell_w) + "x" + std::to_string(l.cell_h);
        // The bank's size, from a first making.
        const std::string bank = dir + "/out.bnk";
        std::system(("cd '" + dir + "' && '" + bankmake + "' --cell " + cell + " -o out.bnk " + c.file +
                     " >/dev/null 2>bankmake.err")
                        .c_str());
        struct stat made {};
        if (stat(bank.c_str(), &made) != 0) {
            std::fprintf(stderr, "bench_make: bankmake made no bank of %s; what it said is in %s/bankmake.err\n",
                         c.title.c_str(), dir.c_str());
            return 1;
        }
        const std::string size = std::to_string(made.st_size);
        const std::vector<command> commands = {
            // Its warning of more sprites than bankjoin merges, every round,
            // goes to a file.
            {"bankmake --cell " + cell,
             {bankmake, "--cell", cell, "-o", "out.bnk", c.file},
             "/dev/null",
             "bankmake.err"},
            {"libpng decode, row by row", {self, "--decode", c.file}},
            {"libpng decode + write the bank", {self, "--floor", c.file, "floor.bnk", size}}};
        const std::vector<timing> t = interleaved(dir, commands, rounds);
        const double pixels = static_cast<double>(l.width()) * l.height();
        const std::uint64_t sprites = std::uint64_t{l.across} * l.down;
        std::printf("%s: %u x %u (%.1f Mpx), %llu sprites, bank %lld bytes, %d rounds, median (fastest-slowest)\n",
                    c.title.c_str(), l.width(), l.height(), pixels / 1e6, static_cast<unsigned long long>(sprites),
                    static_cast<long long>(made.st_size), quick_mode() ? 1 : rounds);
        for (std::size_t i = 0; i < commands.size(); ++i) print_timing(commands[i], t[i]);
        // At most libpng's decode alone on big sprites; at most the floor on
        // every sheet.
        print_ratio("bankmake / libpng decode", t[0], t[1], l.cell_w >= 64 ? 1.0 : 0);
        print_ratio("bankmake / (libpng decode + write)", t[0], t[2], 1.0);
        const long band = static_cast<long>(std::uint64_t{l.width()} * l.cell_h * 4 / 1024);
        const long budget = static_cast<long>(made.st_size / 1024) + band + 16 * 1024;
        const bool fits = t[0].max_rss_kib <= budget;
        within = within && fits;
        std::printf("  bankmake's peak against the bank + a band of RGBA rows + 16 MiB (%ld KiB): %s\n", budget,
                    fits ? "within" : "OVER");
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    return 0;
}
