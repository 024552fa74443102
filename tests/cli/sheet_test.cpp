// SPDX-License-Identifier: MIT
// End-to-end runs of bankmake on sprite-sheet JSON inputs: every form of
// frame gives the bank that images of the frames drawn at their source size
// give, pixel for pixel; the metadata outputs. The refusals, which write
// nothing, are cases/bankmake/sheet-*.
#include <tests/support/cli_fixture.h>
#include <tests/support/png_fixture.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

using test_png::rgba;

// Each test builds a sheet and its JSON, runs bankmake on them, and checks exit status, messages
// and files. In the first test one frame_spec list feeds both sides of the comparison: sheet_json
// describes the frames to bankmake, while drawn_frame works out the same pixels from sheet_pixel
// and makes one image per frame. The sheet PNG is filled from sheet_pixel too, so any difference
// between the two banks comes from how the frames were read.
constexpr std::uint32_t sheet_w = 12, sheet_h = 4;

// Pixel (x, y) of the sheet: one of 12 colours, the corner transparent.
rgba sheet_pixel(std::uint32_t x, std::uint32_t y) {
    if (x == 0 && y == 0) return {0, 0, 0, 0};
    // Each row shifts the colours by 3, so a frame cut from the wrong row or column shows: (1, 0)
    // gives k = 1 and (1, 1) gives 4. k stops at 11, so 20 * k is at most 220 and fits a byte.
    const auto k = static_cast<std::uint8_t>((x + 3 * y) % 12);
    return {static_cast<std::uint8_t>(20 * k), static_cast<std::uint8_t>(255 - 20 * k), 64, 255};
}

// x, y is the top left corner on the sheet. w, h is the size before turning, so a rotated frame
// covers h columns and w rows there. drawn_frame needs px + w <= sw and py + h <= sh, or it would
// write outside the picture's rows.
struct frame_spec {
    std::uint32_t x, y, w, h;
    bool rotated;
    std::uint32_t px, py, sw, sh;  // spriteSourceSize x, y; sourceSize
};

// The frame as the artist drew it: its source size, the frame's pixels at
// (px, py), turned back when the sheet holds them turned clockwise.
bytes drawn_frame(const frame_spec& f) {
    // Starts fully transparent, so the margin that trimming removed stays clear around the copied
    // pixels.
    std::vector<rgba> pixels(std::size_t{f.sw} * f.sh, rgba{0, 0, 0, 0});
    for (std::uint32_t v = 0; v < f.h; ++v) {
        for (std::uint32_t u = 0; u < f.w; ++u) {
            // Undoes the clockwise turn: a drawn row is a sheet column, read from the right. With
            // x 8, y 1, w 3, h 4 rotated, drawn (0, 0) comes from sheet (11, 1) and drawn (2, 3)
            // from (8, 3). v is below h, so the subtraction cannot wrap.
            const std::uint32_t sx = f.rotated ? f.x + f.h - 1 - v : f.x + u, sy = f.rotated ? f.y + u : f.y + v;
            pixels[(f.py + v) * f.sw + f.px + u] = sheet_pixel(sx, sy);
        }
    }
    return test_png::rgba_png(f.sw, f.sh, pixels);
}

// The trimmed flag is derived, true when the frame is offset or smaller than its source size. The
// fixed duration of 100 is what the header and JSON checks look for later.
std::string frame_json(const frame_spec& f) {
    const auto n = [](std::uint32_t v) { return std::to_string(v); };
    return "\"frame\": {\"x\": " + n(f.x) + ", \"y\": " + n(f.y) + ", \"w\": " + n(f.w) + ", \"h\": " + n(f.h) +
           "}, \"rotated\": " + (f.rotated ? "true" : "false") +
           ", \"trimmed\": " + (f.px || f.py || f.sw != f.w || f.sh != f.h ? "true" : "false") +
           ", \"spriteSourceSize\": {\"x\": " + n(f.px) + ", \"y\": " + n(f.py) + ", \"w\": " + n(f.w) +
           ", \"h\": " + n(f.h) + "}, \"sourceSize\": {\"w\": " + n(f.sw) + ", \"h\": " + n(f.sh) +
           "}, \"duration\": 100";
}

// Frames are named "f 0", "f 1" and so on in both forms; only the place of the name differs. The
// tag runs from frame 1 to the last, so the list needs at least two frames.
std::string sheet_json(const std::vector<frame_spec>& frames, bool array_form, const std::string& image = "sheet.png") {
    std::string text = array_form ? "{\"frames\": [\n" : "{\"frames\": {\n";
    for (std::size_t k = 0; k < frames.size(); ++k) {
        if (k > 0) text += ",\n";
        const std::string name = "f " + std::to_string(k);
        text += array_form ? "{\"filename\": \"" + name + "\", " + frame_json(frames[k]) + "}"
                           : "\"" + name + "\": {" + frame_json(frames[k]) + "}";
    }
    text += array_form ? "],\n" : "},\n";
    return text + "\"meta\": {\"image\": \"" + image +
           "\", \"frameTags\": [{\"name\": \"run\", \"from\": 1, \"to\": " + std::to_string(frames.size() - 1) +
           ", \"direction\": \"pingpong\"}]}}\n";
}

bytes written(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(Cli, BankmakeSheetFramesAreTheFramesDrawnAtTheirSourceSize) {
    std::vector<rgba> sheet;
    for (std::uint32_t y = 0; y < sheet_h; ++y) {
        for (std::uint32_t x = 0; x < sheet_w; ++x) sheet.push_back(sheet_pixel(x, y));
    }
    // The JSON and its sheet share a subdirectory, and the JSON names the image as plain
    // sheet.png. The expected art/sheet.png therefore shows that the name is taken relative to the
    // JSON file.
    make_dir("art");
    write("art/sheet.png", test_png::rgba_png(sheet_w, sheet_h, sheet));
    // Each case has three frames, as the expected summary line says. Frames 3 pixels wide are
    // accepted here because their source widths, 6 and 4, are even.
    const struct {
        const char* name;
        std::vector<frame_spec> frames;
    } cases[] = {
        {"whole frames",
         {{0, 0, 4, 4, false, 0, 0, 4, 4}, {4, 0, 4, 4, false, 0, 0, 4, 4}, {8, 0, 4, 4, false, 0, 0, 4, 4}}},
        {"trimmed",
         {{0, 0, 4, 4, false, 0, 0, 4, 4}, {4, 1, 2, 3, false, 1, 1, 4, 4}, {9, 0, 3, 2, false, 0, 2, 6, 4}}},
        {"rotated", {{0, 0, 4, 4, false, 0, 0, 4, 4}, {4, 0, 2, 4, true, 0, 0, 2, 4}, {8, 1, 3, 4, true, 1, 0, 4, 4}}},
    };
    for (const auto& c : cases) {
        for (const bool array_form : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (array_form ? ", array form" : ", hash form"));
            write("art/hero.json", written(sheet_json(c.frames, array_form)));
            std::vector<std::string> drawn{"-o", "drawn.bnk"};
            for (std::size_t k = 0; k < c.frames.size(); ++k) {
                const std::string name = "f" + std::to_string(k) + ".png";
                write(name, drawn_frame(c.frames[k]));
                drawn.push_back(name);
            }
            const command_result made = run_bankmake(dir, {"-o", "sheet.bnk", "--header", "hero.h", "art/hero.json"});
            ASSERT_EQ(made.exit_status, 0) << made.err;
            // Only the first line of output is compared.
            EXPECT_EQ(made.out.substr(0, made.out.find('\n')),
                      "art/hero.json: art/sheet.png 12x4, RGBA 8-bit: 3 frames, sprites 0 to 2");
            const command_result reference = run_bankmake(dir, drawn);
            ASSERT_EQ(reference.exit_status, 0) << reference.err;
            // Whole files are compared, so frame order, palettes and pixels must all agree,
            // although the two runs name their sprites differently.
            EXPECT_EQ(read("sheet.bnk"), read("drawn.bnk"));
            const bytes header = read("hero.h");
            const std::string h(header.begin(), header.end());
            // The space in "f 1" becomes an underscore. The tag covers frames 1 to 2, hence a
            // first of 1 and a count of 2. The newline in each pattern keeps a value such as 1
            // from matching 10.
            for (const char* line : {"#define HERO_F_1 1\n", "#define HERO_F_1_MS 100\n", "#define HERO_RUN_FIRST 1\n",
                                     "#define HERO_RUN_COUNT 2\n"}) {
                EXPECT_NE(h.find(line), std::string::npos) << line;
            }
        }
    }
}

TEST_F(Cli, BankmakeDependencyFileAndDescriptionAreWrittenWithTheBank) {
    const frame_spec good{0, 0, 4, 4, false, 0, 0, 4, 4};
    make_dir("my art");
    // The space and the dollar sign are there to exercise the escaping in the dependency file.
    write("my art/sheet $1.png", test_png::rgba_png(8, 4, std::vector<rgba>(32, rgba{9, 9, 9, 255})));
    write("my art/hero.json", written(sheet_json({good, good}, false, "sheet $1.png")));
    write("gem.png", test_png::rgba_png(4, 4, std::vector<rgba>(16, rgba{200, 9, 9, 255})));
    const command_result r =
        run_bankmake(dir, {"-o", "out.bnk", "--json", "out.json", "--depfile", "out.d", "my art/hero.json", "gem.png"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const bytes d = read("out.d");
    // Both outputs depend on every input, the sheet included. A space is written as backslash
    // space and a dollar sign is doubled, as make requires. The rules without prerequisites let
    // make carry on when an input has been deleted.
    EXPECT_EQ(std::string(d.begin(), d.end()),
              "out.bnk out.json: \\\n my\\ art/hero.json \\\n my\\ art/sheet\\ $$1.png \\\n gem.png\n"
              "my\\ art/hero.json:\nmy\\ art/sheet\\ $$1.png:\ngem.png:\n");
    const bytes j = read("out.json");
    const std::string json(j.begin(), j.end());
    // Indices run on across the inputs: the two frames take 0 and 1, and gem.png takes 2.
    EXPECT_NE(
        json.find("{\"index\": 1, \"name\": \"f 1\", \"file\": \"my art/hero.json\", \"width\": 4, \"height\": 4, "
                  "\"clut\": 0, \"duration\": 100}"),
        std::string::npos)
        << json;
    EXPECT_NE(json.find("{\"index\": 2, \"name\": \"gem.png\", \"file\": \"gem.png\", \"width\": 4"),
              std::string::npos);
    // With two frames the tag goes from 1 to 1, so its count is 1.
    EXPECT_NE(json.find("{\"name\": \"run\", \"first\": 1, \"count\": 1, \"direction\": \"pingpong\"}"),
              std::string::npos);
    // The same inputs give the same bytes again.
    const command_result again = run_bankmake(
        dir, {"-o", "again.bnk", "--json", "again.json", "--depfile", "again.d", "my art/hero.json", "gem.png"});
    ASSERT_EQ(again.exit_status, 0);
    // Only the banks are compared; the dependency files name their own targets and so differ.
    EXPECT_EQ(read("again.bnk"), read("out.bnk"));
}

// A sheet taller than twice its tallest frame is read a band of rows at a
// time; the frames still come out in the order of the description, each
// with all of its rows: frames given bottom first, two that start on one
// row, frames that overlap, rotated ones that lie across fewer rows than
// they are tall, the first and the last rows; and, in a second
// description, frames that leave rows below them unread until the end. Each
// kind of sheet gives the bank its frames drawn one by one give; an
// interlaced sheet, held whole, too.
TEST_F(Cli, BankmakeSheetReadInBandsGivesEveryFrameInItsOrder) {
    constexpr std::uint32_t tall_w = 12, tall_h = 64;
    // Index 0 is transparent, the rest sheet_pixel's twelve colours.
    const auto index_at = [](std::uint32_t x, std::uint32_t y) {
        return static_cast<std::uint8_t>(x == 0 && y == 0 ? 0 : 1 + (x + 3 * y) % 12);
    };
    std::vector<rgba> palette{{0, 0, 0, 0}};
    // Colour k is sheet_pixel's at (k, 0), and at (12, 0) for colour 0,
    // whose (0, 0) is the transparent corner.
    for (std::uint32_t k = 0; k < 12; ++k) palette.push_back(sheet_pixel(k == 0 ? 12 : k, 0));
    const std::vector<frame_spec> frames = {
        {0, 50, 4, 6, false, 0, 0, 4, 6}, {4, 0, 4, 4, false, 0, 0, 4, 4},  {0, 20, 4, 6, true, 0, 0, 4, 6},
        {8, 21, 4, 6, false, 0, 0, 4, 6}, {2, 2, 4, 5, false, 1, 1, 6, 8},  {6, 58, 6, 6, false, 0, 0, 6, 6},
        {8, 0, 4, 1, false, 0, 0, 4, 2},  {0, 63, 2, 1, false, 0, 0, 2, 1}, {0, 30, 2, 6, true, 0, 0, 2, 6},
    };
    // Each frame's indices as the artist drew it, on a canvas of index 0.
    const auto drawn_indices = [&](const frame_spec& f) {
        std::vector<std::uint8_t> indices(std::size_t{f.sw} * f.sh, 0);
        for (std::uint32_t v = 0; v < f.h; ++v) {
            for (std::uint32_t u = 0; u < f.w; ++u) {
                const std::uint32_t sx = f.rotated ? f.x + f.h - 1 - v : f.x + u, sy = f.rotated ? f.y + u : f.y + v;
                indices[(f.py + v) * f.sw + f.px + u] = index_at(sx, sy);
            }
        }
        return indices;
    };
    const auto as_rgba = [&](const std::vector<std::uint8_t>& indices) {
        std::vector<rgba> pixels;
        for (const std::uint8_t i : indices) pixels.push_back(palette[i]);
        return pixels;
    };
    std::vector<std::uint8_t> sheet_indices;
    for (std::uint32_t y = 0; y < tall_h; ++y) {
        for (std::uint32_t x = 0; x < tall_w; ++x) sheet_indices.push_back(index_at(x, y));
    }
    const struct {
        const char* name;
        int depth;  // 0 for RGBA
        bool interlaced;
    } kinds[] = {{"RGBA", 0, false},
                 {"indexed 8-bit", 8, false},
                 {"indexed 4-bit", 4, false},
                 {"RGBA, interlaced", 0, true},
                 {"indexed 8-bit, interlaced", 8, true}};
    const std::vector<frame_spec> upper = {frames[2], frames[1], frames[3]};
    for (const auto& kind : kinds) {
        const auto encode = [&](std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& indices) {
            return kind.depth == 0 ? test_png::rgba_png(w, h, as_rgba(indices), kind.interlaced)
                                   : test_png::indexed_png(w, h, palette, indices, kind.depth, kind.interlaced);
        };
        write("sheet.png", encode(tall_w, tall_h, sheet_indices));
        for (const std::vector<frame_spec>& described : {frames, upper}) {
            SCOPED_TRACE(std::string(kind.name) + ", " + std::to_string(described.size()) + " frames");
            write("hero.json", written(sheet_json(described, true)));
            std::vector<std::string> drawn{"-o", "drawn.bnk"};
            for (std::size_t k = 0; k < described.size(); ++k) {
                const std::string name = "f" + std::to_string(k) + ".png";
                write(name, encode(described[k].sw, described[k].sh, drawn_indices(described[k])));
                drawn.push_back(name);
            }
            const command_result made = run_bankmake(dir, {"-o", "sheet.bnk", "hero.json"});
            ASSERT_EQ(made.exit_status, 0) << made.err;
            const command_result reference = run_bankmake(dir, drawn);
            ASSERT_EQ(reference.exit_status, 0) << reference.err;
            EXPECT_EQ(read("sheet.bnk"), read("drawn.bnk"));
        }
    }
}

}  // namespace

}  // namespace bankjoin
