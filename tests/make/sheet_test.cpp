// SPDX-License-Identifier: MIT
// The pure pieces behind sprite-sheet inputs and bankmake's metadata
// outputs: the sheet JSON reader, frames cut from a sheet, the dependency
// rule, the C header's sheet constants and the JSON description.
#include <bankjoin/make/bank_json.h>
#include <bankjoin/make/c_header.h>
#include <bankjoin/make/decoded_image.h>
#include <bankjoin/make/depfile.h>
#include <bankjoin/make/make_bank.h>
#include <bankjoin/make/sheet_frames.h>
#include <bankjoin/make/sheet_json.h>
#include <tests/support/bank_builder.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Exercises the sprite-sheet path from JSON text to outputs with inputs built in memory. Sheet
// text goes through parse, which hands over the bytes with their length, so a NUL inside the text
// reaches the reader instead of ending it. The parsed sheet is then checked field by field, or its
// refusal is compared word for word, since the messages are part of what is tested. Later tests
// cut frames from small numbered images, and compare the dependency rule, header lines and JSON
// description as exact text. A result is asserted ok before its value is read in most places,
// because going on after a failed parse would read a value that is not there.
result<sprite_sheet> parse(const std::string& text) {
    return parse_sprite_sheet({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The details here are chosen to tell rules apart: "walk 2" stands before "walk 0" so that sorting
// would show, the tag "idle" has no direction, and the slice "box" has no pivot, so a pivot search
// that stopped at the first slice would find nothing.
const char* const hash_sheet = R"({ "frames": {
  "walk 2": { "frame": {"x":16,"y":0,"w":16,"h":16}, "rotated": false, "trimmed": false,
              "spriteSourceSize": {"x":0,"y":0,"w":16,"h":16}, "sourceSize": {"w":16,"h":16}, "duration": 120 },
  "walk 0": { "frame": {"x":0,"y":0,"w":12,"h":14}, "rotated": true, "trimmed": true,
              "spriteSourceSize": {"x":2,"y":1,"w":12,"h":14}, "sourceSize": {"w":16,"h":16}, "duration": 80 }
 },
 "meta": { "app": "x", "image": "hero sheet.png", "size": {"w":32,"h":16},
   "frameTags": [ {"name":"walk","from":0,"to":1,"direction":"pingpong"}, {"name":"idle","from":1,"to":1} ],
   "slices": [ {"name":"box","keys":[{"frame":0,"bounds":{"x":0,"y":0,"w":4,"h":4}}]},
               {"name":"feet","color":"#0000ffff","keys":[{"frame":0,"bounds":{"x":4,"y":10,"w":8,"h":6},"pivot":{"x":4,"y":5}},
                                          {"frame":1,"bounds":{"x":5,"y":10,"w":8,"h":6},"pivot":{"x":3,"y":5}}]} ] } })";

TEST(SheetJson, HashFormKeepsTheFileOrderAndEveryField) {
    const result<sprite_sheet> sheet = parse(hash_sheet);
    ASSERT_TRUE(sheet.ok()) << sheet.error.reason;
    ASSERT_EQ(sheet->frames.size(), 2u);
    EXPECT_EQ(sheet->frames[0].name, "walk 2");  // not sorted
    const sheet_frame& f = sheet->frames[1];
    EXPECT_EQ(f.name, "walk 0");
    EXPECT_TRUE(f.rotated);
    EXPECT_TRUE(f.trimmed);
    EXPECT_EQ(f.frame.w, 12u);
    EXPECT_EQ(f.sprite_source.x, 2u);
    EXPECT_EQ(f.sprite_source.y, 1u);
    EXPECT_EQ(f.source_w, 16u);
    EXPECT_EQ(f.duration, 80u);
    EXPECT_EQ(sheet->image, "hero sheet.png");
    ASSERT_EQ(sheet->tags.size(), 2u);
    EXPECT_EQ(sheet->tags[0].direction, "pingpong");
    // The tag "idle" gives no direction in the text, so this is the default and not a value read.
    EXPECT_EQ(sheet->tags[1].direction, "forward");
    EXPECT_EQ(sheet->tags[1].from, 1u);
    // The first slice with a pivot, its key for the frame, the pivot
    // relative to the bounds.
    const std::optional<sheet_point> p0 = frame_pivot(*sheet, 0), p1 = frame_pivot(*sheet, 1),
                                     p9 = frame_pivot(*sheet, 9);
    // Frame 0 takes the first key of "feet": 4 + 4 = 8 across and 10 + 5 = 15 down. Frame 1 takes
    // the second: 5 + 3 = 8. Frame 9 has no key of its own and falls back to the second key, so x
    // is 8 again.
    ASSERT_TRUE(p0 && p1 && p9);
    EXPECT_EQ(p0->x, 8);
    EXPECT_EQ(p0->y, 15);
    EXPECT_EQ(p1->x, 8);
    EXPECT_EQ(p9->x, 8);  // the last key holds on
}

TEST(SheetJson, ArrayFormAndDefaults) {
    // The names run b, a, c so that a sorted result would fail, and only the first frame lacks a
    // duration. The number 5.0 is written with a fraction part but has a whole value, so it must
    // be taken as 5.
    const result<sprite_sheet> sheet = parse(R"({"frames":[
        {"filename":"b","frame":{"x":0,"y":0,"w":2,"h":2}},
        {"filename":"a","frame":{"x":2,"y":0,"w":2,"h":2},"duration":5.0},
        {"filename":"c","frame":{"x":4,"y":0,"w":2,"h":2},"duration":2147483647}],
        "meta":{"image":"s.png"}})");
    ASSERT_TRUE(sheet.ok()) << sheet.error.reason;
    ASSERT_EQ(sheet->frames.size(), 3u);
    EXPECT_EQ(sheet->frames[2].duration, 2147483647u);  // the largest number
    EXPECT_EQ(sheet->frames[0].name, "b");
    // A missing duration stays empty instead of becoming 0, because the header and the JSON
    // description write a duration of 0 but leave out a missing one.
    EXPECT_FALSE(sheet->frames[0].duration);
    // Without sourceSize and spriteSourceSize the canvas is the frame's own size, here 2 wide.
    EXPECT_EQ(sheet->frames[0].source_w, 2u);
    EXPECT_EQ(sheet->frames[1].duration, 5u);
    EXPECT_TRUE(sheet->tags.empty());
}

TEST(SheetJson, RefusalsSayWhereAndWhat) {
    // A valid frame member to be set inside larger texts, so that the cases using it fail at the
    // later fault they are about and not at the frame.
    const std::string frame = R"("frame":{"x":0,"y":0,"w":2,"h":2})";
    // Syntax faults start with line:column, both counted from 1; faults of meaning start with the
    // path to the member instead. Columns count characters, not bytes: in the case with two
    // accented letters the bad byte is at column 9, though it is the 11th byte. The two bracket
    // cases mark the depth limit: 256 levels are read and then refused for being an array, while
    // 300 are refused for depth.
    const struct {
        std::string text, reason;
    } cases[] = {
        {"{\"frames\": {}\n  \"meta\": 1}", "2:3: expected ',' or '}'"},
        {"[1 2]", "1:4: expected ',' or ']'"},
        {"{\"a\" 1}", "1:6: expected ':'"},
        {"{\"a\\\"b\" 1}", "1:9: expected ':'"},
        {"{\"a\":tru}", "1:6: invalid literal"},
        {"{1:2}", "1:2: expected a name in double quotes"},
        {"", "1:1: the file ends too soon; expected a value"},
        {"{\"frames\":", "1:11: the file ends too soon; expected a value"},
        // A NUL byte is refused where it stands, never taken for the end: not
        // after a whole sheet, nor inside a string, a word or a number; a
        // fault before it is told first.
        {std::string(R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":"a"}})") + '\0' + " garbage {{{",
         "1:74: a NUL byte, which JSON text never holds"},
        {std::string("{\"a", 3) + '\0' + "\"}", "1:4: a NUL byte, which JSON text never holds"},
        {std::string("{\"a\":tr") + '\0' + "ue}", "1:8: a NUL byte, which JSON text never holds"},
        {std::string("{\"a\":1") + '\0' + "2}", "1:7: a NUL byte, which JSON text never holds"},
        {std::string("{\n \"frames\":\n") + '\0', "3:1: a NUL byte, which JSON text never holds"},
        {std::string(1, '\0'), "1:1: a NUL byte, which JSON text never holds"},
        {std::string("{\"a\" x") + '\0', "1:6: invalid literal; expected ':'"},
        {std::string("{} x") + '\0', "1:4: invalid literal"},
        {"{\"a\":\"x\ny\"}", "1:8: invalid string: control character U+000A (LF) must be escaped to \\u000A or \\n"},
        {"{} x", "1:4: invalid literal"},
        {"{\"h\u00e9\u00e9\":\"\xff\"}", "1:9: invalid string: ill-formed UTF-8 byte"},
        {"{\"a\":1,\"a\":2}", "the key \"a\" is given twice in one object"},
        {std::string(300, '['), "objects and arrays nested more than 256 deep"},
        {std::string(256, '[') + std::string(256, ']'), "not a sprite-sheet description: an array, not an object"},
        {"[]", "not a sprite-sheet description: an array, not an object"},
        {"{}", "frames: missing"},
        {R"({"frames":3})", "frames: 3 is neither an object nor an array"},
        {R"({"frames":{}, "meta":{"image":"a.png"}})", "frames: no frames"},
        {R"({"frames":{"w 1":{}}})", "frame \"w 1\": frame: missing"},
        {R"({"frames":{"w\"1":[]}})", "frame \"w\\\"1\": an array is not an object"},
        {R"({"frames":[{"frame":{}}]})", "frames[0]: filename: missing"},
        {R"({"frames":[7]})", "frames[0]: 7 is not an object"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":-1,"w":2,"h":2}}}})",
         "frame \"w\": frame.y: -1 is not a whole number from 0 to 2147483647"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":2147483648,"w":2,"h":2}}}})",
         "frame \"w\": frame.y: 2147483648 is not a whole number from 0 to 2147483647"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":0.5,"w":2,"h":2}}}})",
         "frame \"w\": frame.y: 0.5 is not a whole number from 0 to 2147483647"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":0,"w":0,"h":2}}}})", "frame \"w\": frame: 0x2 has no pixels"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":0,"w":2,"h":2},"rotated":1}}})",
         "frame \"w\": rotated: 1 is not true or false"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":0,"w":2,"h":2},"spriteSourceSize":{"x":1,"y":0,"w":2,"h":2},"sourceSize":{"w":2,"h":2}}}})",
         "frame \"w\": spriteSourceSize: 2x2 at 1,0 lies outside sourceSize 2x2"},
        {R"({"frames":{"w":{"frame":{"x":0,"y":0,"w":2,"h":2},"spriteSourceSize":{"x":0,"y":0,"w":3,"h":2}}}})",
         "frame \"w\": spriteSourceSize: 3x2 is not the frame's size, 2x2"},
        {R"({"frames":{"w":{)" + frame + R"(,"duration":"1"}}})",
         "frame \"w\": duration: a string is not a whole number from 0 to 2147483647"},
        {R"({"frames":{"w":{)" + frame + R"(}}})", "meta: missing"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{}})", "meta.image: missing"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":""}})", "meta.image: empty"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":"w.png\u0000x"}})",
         "meta.image: holds a NUL character, which no file name can"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":"a","frameTags":[{"name":"t","from":0,"to":1}]}})",
         "tag \"t\": frames 0 to 1, but the frames are 0 to 0"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":"a","frameTags":[{"name":"t","from":0}]}})",
         "meta.frameTags[0].to: missing"},
        {R"({"frames":{"w":{)" + frame + R"(}},"meta":{"image":"a","slices":[{"name":"s","keys":[{"frame":0}]}]}})",
         "meta.slices[0].keys[0].bounds: missing"},
        {R"({"frames":{"w":{)" + frame +
             R"(}},"meta":{"image":"a","slices":[{"name":"s","keys":[{"frame":0,"bounds":{"x":0,"y":0,"w":1,"h":1},"pivot":{"x":1}}]}]}})",
         "meta.slices[0].keys[0].pivot.y: missing"},
    };
    for (const auto& c : cases) {
        const result<sprite_sheet> sheet = parse(c.text);
        // An accepted text ends the test here, since there would be no reason to compare. A wrong
        // reason below is only recorded, so one run shows the other mismatches too.
        ASSERT_FALSE(sheet.ok()) << c.text;
        EXPECT_EQ(sheet.error.reason, c.reason) << c.text;
    }
}

// A frame's own pivot, as texture packing tools write it: fractions of its
// sourceSize, the pixel the point falls in.
TEST(SheetJson, AFramesPivotIsTheFractionOfItsSourceSizeAsAPixel) {
    // Builds a sheet of one frame with no sourceSize, so w and h also serve as the source size
    // that the fractions refer to. The pivot is pasted in as raw JSON, which lets the refusal
    // cases pass values of the wrong kind.
    const auto pivot_of = [](const std::string& pivot, std::uint32_t w, std::uint32_t h) {
        const std::string text = R"({"frames":[{"filename":"w","frame":{"x":0,"y":0,"w":)" + std::to_string(w) +
                                 R"(,"h":)" + std::to_string(h) + R"(},"pivot":)" + pivot +
                                 R"(}],"meta":{"image":"a"}})";
        return parse(text);
    };
    // The expected pixel is the fraction times the size, rounded down and held to the last pixel.
    // So 0.5 of 15 is 7.5 and gives 7, 0.33 of 3 is 0.99 and gives 0, 0.67 of 3 is 2.01 and gives
    // 2, and 1.0 of 16 would be 16 but gives 15.
    const struct {
        const char* pivot;
        std::uint32_t w, h;
        std::int64_t x, y;
    } places[] = {
        {R"({"x":0.5,"y":1.0})", 15, 16, 7, 15},  // the middle pixel of 15; 1 is the last pixel
        {R"({"x":0.5,"y":0.5})", 16, 16, 8, 8},
        {R"({"x":0,"y":1})", 16, 3, 0, 2},  // whole numbers are fractions too
        {R"({"x":0.999,"y":0.0625})", 16, 16, 15, 1},
        {R"({"x":0.33,"y":0.67})", 3, 3, 0, 2},
    };
    for (const auto& c : places) {
        const result<sprite_sheet> sheet = pivot_of(c.pivot, c.w, c.h);
        ASSERT_TRUE(sheet.ok()) << c.pivot << ": " << sheet.error.reason;
        const std::optional<sheet_point> pivot = frame_pivot(*sheet, 0);
        ASSERT_TRUE(pivot) << c.pivot;
        EXPECT_EQ(pivot->x, c.x) << c.pivot;
        EXPECT_EQ(pivot->y, c.y) << c.pivot;
    }
    // Both ends of the range from 0 to 1 are allowed, as the places above show, and values beyond
    // them are refused, not clamped. The message repeats a number as given but names only the kind
    // of a string or an array.
    const struct {
        const char* pivot;
        const char* reason;
    } refusals[] = {
        {R"({"x":1.5,"y":0})", "frame \"w\": pivot.x: 1.5 is not a fraction of sourceSize from 0 to 1"},
        {R"({"x":0,"y":-0.25})", "frame \"w\": pivot.y: -0.25 is not a fraction of sourceSize from 0 to 1"},
        {R"({"x":"0.5","y":0})", "frame \"w\": pivot.x: a string is not a fraction of sourceSize from 0 to 1"},
        {R"({"x":null,"y":0})", "frame \"w\": pivot.x: null is not a fraction of sourceSize from 0 to 1"},
        {R"({"x":0.5})", "frame \"w\": pivot.y: missing"},
        {R"({"y":0.5})", "frame \"w\": pivot.x: missing"},
        {R"([0.5,0.5])", "frame \"w\": pivot: an array is not an object"},
    };
    for (const auto& c : refusals) {
        const result<sprite_sheet> sheet = pivot_of(c.pivot, 16, 16);
        ASSERT_FALSE(sheet.ok()) << c.pivot;
        EXPECT_EQ(sheet.error.reason, c.reason) << c.pivot;
    }
    // A slice's pivot for the frame comes first; a frame without any has none.
    const result<sprite_sheet> both = parse(
        R"({"frames":{"a":{"frame":{"x":0,"y":0,"w":4,"h":4},"pivot":{"x":0,"y":0}},)"
        R"("b":{"frame":{"x":0,"y":0,"w":4,"h":4}},"c":{"frame":{"x":0,"y":0,"w":4,"h":4},"pivot":{"x":1,"y":1}}},)"
        R"("meta":{"image":"a","slices":[{"name":"s","keys":[{"frame":0,"bounds":{"x":1,"y":1,"w":1,"h":1},)"
        R"("pivot":{"x":1,"y":2}},{"frame":1,"bounds":{"x":0,"y":0,"w":1,"h":1}}]}]}})");
    ASSERT_TRUE(both.ok()) << both.error.reason;
    ASSERT_TRUE(frame_pivot(*both, 0));
    // The slice gives 1 + 1 = 2 and 1 + 2 = 3; the frame's own pivot would have given 0 and 0.
    EXPECT_EQ(frame_pivot(*both, 0)->x, 2);
    EXPECT_EQ(frame_pivot(*both, 0)->y, 3);
    EXPECT_FALSE(frame_pivot(*both, 1));
    ASSERT_TRUE(frame_pivot(*both, 2));
    // Fraction 1 of a 4 pixel side is the last pixel, 3. Had the first slice key been carried on
    // to this frame, x would be 2, so x is the value that tells the two apart.
    EXPECT_EQ(frame_pivot(*both, 2)->x, 3);
    EXPECT_EQ(frame_pivot(*both, 2)->y, 3);
}

TEST(SheetJson, AnOffsetWithoutASourceSizeWidensTheCanvasAndAPivotMayBeNegative) {
    const result<sprite_sheet> sheet =
        parse(R"({"frames":{"w":{"frame":{"x":4,"y":0,"w":2,"h":2},"spriteSourceSize":{"x":3,"y":1,"w":2,"h":2}}},)"
              R"("meta":{"image":"a","slices":[{"name":"s","keys":[{"frame":0,"bounds":{"x":1,"y":1,"w":1,"h":1},)"
              R"("pivot":{"x":-3,"y":-2147483647}}]}]}})");
    ASSERT_TRUE(sheet.ok()) << sheet.error.reason;
    // With no sourceSize the canvas must reach the far edge of the placed frame: 3 + 2 = 5 wide
    // and 1 + 2 = 3 high. Taking the frame's size alone would leave the offset frame outside its
    // own canvas.
    EXPECT_EQ(sheet->frames[0].source_w, 5u);
    EXPECT_EQ(sheet->frames[0].source_h, 3u);
    const std::optional<sheet_point> pivot = frame_pivot(*sheet, 0);
    ASSERT_TRUE(pivot);
    // The pivot counts from the bounds at 1,1, so x is 1 - 3 = -2 and y is 1 - 2147483647 =
    // -2147483646. Slice pivots may lie outside the canvas, unlike a frame's own pivot, which is a
    // fraction from 0 to 1.
    EXPECT_EQ(pivot->x, -2);
    EXPECT_EQ(pivot->y, -2147483646);
}

TEST(SheetJson, NamesInMessagesCannotReachATerminalAsCommands) {
    // A printable name in double quotes, JSON's escapes for its quotes and
    // backslashes; any other quoted as a file name is (quoted_name.h).
    const struct {
        // In the second form the pieces stand side by side as a shell would join them: plain text
        // in single quotes, and bytes that must not be printed as octal escapes in the dollar
        // form. U+009B is the two bytes C2 9B in UTF-8, hence 302 and 233. Bytes are escaped one
        // by one, so ill-formed text keeps its exact value, while a whole printable character
        // beside it stays readable.
        std::string name, label;
    } cases[] = {
        {"walk 3", "frame \"walk 3\""},
        {"h\u00e9ros \u2192", "frame \"h\u00e9ros \u2192\""},  // printable UTF-8 as it is
        {"a\"b\\c", "frame \"a\\\"b\\\\c\""},
        {"x\ny\tz", "frame 'x'$'\\n''y'$'\\t''z'"},
        {"\x1b[31mred", "frame $'\\033''[31mred'"},
        {"del\x7f", "frame 'del'$'\\177'"},
        {"\u009b31mred", "frame $'\\302\\233''31mred'"},  // CSI, a C1 control
        {"\u0080\u009f\u00a0", "frame $'\\302\\200\\302\\237''\u00a0'"},
        {"bad\xff\xc2", "frame 'bad'$'\\377\\302'"},  // no character at all, a cut one
        {"\xe2\x82", "frame $'\\342\\202'"},
        {"\x80\xdf\xbf", "frame $'\\200''\xdf\xbf'"},  // a lone continuation byte; U+07FF
        {"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf", "frame \"\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\""},  // U+1F600, U+10FFFF
    };
    for (const auto& c : cases) EXPECT_EQ(frame_label(c.name), c.label) << c.name;
    // Tags and keys are quoted so too.
    const std::string frame = R"("w":{"frame":{"x":0,"y":0,"w":2,"h":2}})";
    // The sheet has one frame, so a tag reaching to frame 1 is out of range, which brings the
    // tag's name into a message.
    EXPECT_EQ(parse("{\"frames\":{" + frame +
                    "},\"meta\":{\"image\":\"a\",\"frameTags\":[{\"name\":\"\u009bt\",\"from\":0," + "\"to\":1}]}}")
                  .error.reason,
              "tag $'\\302\\233''t': frames 0 to 1, but the frames are 0 to 0");
    // A repeated key is shown in JSON's own escaped form, not in the shell form used for frame and
    // tag names, but the control character is kept out of the message either way.
    EXPECT_EQ(parse("{\"\u009b\":1,\"\u009b\":2}").error.reason, "the key \"\\u009b\" is given twice in one object");
}

// A sheet of distinct colours: pixel (x, y) is colour 1 + x + 8 * y.
decoded_image numbered_sheet(std::uint32_t w, std::uint32_t h, bool indexed) {
    // Entry 0 is transparent and no pixel uses it. It gives frame_image something to fill the
    // empty part of a canvas with when the sheet is indexed.
    std::vector<rgba_colour> palette{{0, 0, 0, 0}};
    for (std::uint32_t i = 1; i <= w * h; ++i) palette.push_back({static_cast<std::uint8_t>(i), 9, 9, 255});
    result<decoded_image> image = indexed ? start_image(w, h, true, palette) : start_image(w, h, false, {});
    // The ASSERT macros of GoogleTest need a function returning void, so the checks in this helper
    // use EXPECT.
    EXPECT_TRUE(image.ok());
    for (std::uint32_t y = 0; y < h; ++y) {
        std::vector<std::uint8_t> ids, rgba;
        for (std::uint32_t x = 0; x < w; ++x) {
            ids.push_back(static_cast<std::uint8_t>(1 + x + w * y));
            // The direct colours are read from the same palette, which makes colour_at comparable
            // between the two forms.
            const rgba_colour& c = palette[1 + x + w * y];
            rgba.insert(rgba.end(), c.begin(), c.end());
        }
        if (indexed) {
            put_indices(*image, y, 0, 1, ids.data(), w);
        } else {
            EXPECT_TRUE(put_colours(*image, y, 0, 1, rgba.data(), w).ok());
        }
    }
    return std::move(*image);
}

TEST(SheetFrames, TurnedBackAndPlacedOnTheCanvas) {
    for (const bool indexed : {true, false}) {
        const decoded_image sheet = numbered_sheet(8, 4, indexed);
        // Frame of 2x3 pixels stored rotated at (1, 0): it covers 3x2 of the
        // sheet; placed at (1, 0) of a 4x3 canvas.
        sheet_frame f;
        f.name = "r";
        // The width and height are those of the upright frame, even though it is stored turned;
        // only the area read from the sheet has them swapped.
        f.frame = {1, 0, 2, 3};
        f.rotated = true;
        f.sprite_source = {1, 0, 2, 3};
        f.source_w = 4;
        f.source_h = 3;
        const result<decoded_image> image = frame_image(sheet, f, "s.png");
        ASSERT_TRUE(image.ok()) << image.error.reason;
        ASSERT_EQ(image->width, 4u);
        ASSERT_EQ(image->height, 3u);
        // Turned 90 degrees clockwise: frame pixel (u, v) is sheet pixel
        // (1 + 2 - v, u).
        for (std::uint32_t y = 0; y < 3; ++y) {
            for (std::uint32_t x = 0; x < 4; ++x) {
                const rgba_colour got = colour_at(*image, x, y);
                // The frame is 2 wide and starts at canvas column 1, so columns 0 and 3 are filler
                // and must have alpha 0.
                if (x == 0 || x == 3) {
                    EXPECT_EQ(got[3], 0) << x << "," << y;
                    continue;
                }
                // Takes the placement offset of 1,0 off again to get from canvas to frame pixel.
                // Canvas (1, 0) is frame (0, 0) and comes from sheet (3, 0), colour 4; canvas (2,
                // 2) is frame (1, 2) and comes from sheet (1, 1), colour 10.
                const std::uint32_t u = x - 1, v = y;
                EXPECT_EQ(got, colour_at(sheet, 1 + 2 - v, u)) << x << "," << y << " indexed " << indexed;
            }
        }
        f.rotated = false;
        EXPECT_TRUE(check_frame_in_sheet(f, 8, 4, "s.png").ok());
        // Upright, the frame would end at column 7 + 2 = 9 of a sheet 8 wide.
        f.frame = {7, 0, 2, 3};
        EXPECT_EQ(check_frame_in_sheet(f, 8, 4, "s.png").reason(), "2x3 at 7,0 lies outside s.png (8x4)");
        // Turned, it covers 3 by 2: the rows end at 2 + 2 = 4 and fit, but the columns end at 6 +
        // 3 = 9. The message gives the covered size, not the upright one. Moving it to column 5
        // makes both edges touch the sheet's exactly, which is allowed.
        f.frame = {6, 2, 2, 3};
        f.rotated = true;
        EXPECT_EQ(check_frame_in_sheet(f, 8, 4, "s.png").reason(), "3x2 (rotated) at 6,2 lies outside s.png (8x4)");
        f.frame = {5, 2, 2, 3};
        EXPECT_TRUE(check_frame_in_sheet(f, 8, 4, "s.png").ok());
    }
    // A frame is never read past the sheet decoded, whatever was checked
    // against the sheet's header before.
    for (const bool indexed : {true, false}) {
        // One row only, so the tall frame fails on its second row. Of the two frames one row high,
        // the one at 7 ends at 9 and fails, and the one at 6 ends at 8 and fits.
        const decoded_image short_sheet = numbered_sheet(8, 1, indexed);
        const sheet_frame tall{"t", {0, 0, 2, 2}, false, false, {0, 0, 2, 2}, 2, 2, std::nullopt};
        EXPECT_EQ(frame_image(short_sheet, tall, "s.png").error.reason,
                  "frame \"t\": 2x2 at 0,0 lies outside s.png (8x1)");
        const sheet_frame wide{"w", {7, 0, 2, 1}, false, false, {0, 0, 2, 1}, 2, 1, std::nullopt};
        EXPECT_FALSE(frame_image(short_sheet, wide, "s.png").ok());
        const sheet_frame inside{"i", {6, 0, 2, 1}, false, false, {0, 0, 2, 1}, 2, 1, std::nullopt};
        EXPECT_TRUE(frame_image(short_sheet, inside, "s.png").ok());
    }
    // Nor from a band of rows further down: a frame is cut from a sheet held
    // whole.
    result<decoded_image> band = start_image(8, 4, true, std::vector<rgba_colour>{{0, 0, 0, 0}}, 2);
    ASSERT_TRUE(band.ok());
    // The band now starts below the top of the sheet, so the frame at 0,0 is refused although it
    // lies inside 8 by 4. The sheet is reported with a height of 0 since no usable rows count from
    // the top.
    move_to_rows(*band, 2);
    const sheet_frame top{"t", {0, 0, 2, 1}, false, false, {0, 0, 2, 1}, 2, 1, std::nullopt};
    EXPECT_EQ(frame_image(*band, top, "s.png").error.reason, "frame \"t\": 2x1 at 0,0 lies outside s.png (8x0)");
    // An indexed sheet without a transparent entry cannot fill a canvas.
    result<decoded_image> opaque = start_image(2, 2, true, std::vector<rgba_colour>{{1, 2, 3, 255}});
    ASSERT_TRUE(opaque.ok());
    // A frame of 2 by 2 on a canvas of 4 by 2 leaves two columns to fill, and the sole palette
    // entry has alpha 255.
    sheet_frame f{"t", {0, 0, 2, 2}, false, true, {0, 0, 2, 2}, 4, 2, std::nullopt};
    EXPECT_EQ(
        frame_image(*opaque, f, "o.png").error.reason,
        "frame \"t\": placed on a canvas of 4x2, but the palette of o.png has no transparent entry to fill it with");
}

TEST(Depfile, NamesEscapedAsCompilersEscapeThem) {
    // A backslash is doubled only where it would otherwise escape what follows: before a blank or
    // at the end of the name. So a backslash and a space become three backslashes and a space, two
    // for the backslash and one for the space, while a backslash between letters stays single.
    const struct {
        std::string name, escaped;
    } cases[] = {
        {"plain.png", "plain.png"}, {"a b.png", "a\\ b.png"}, {"a\tb", "a\\\tb"},
        {"$x.png", "$$x.png"},      {"#1.png", "\\#1.png"},   {"a\\ b", "a\\\\\\ b"},
        {"dir\\", "dir\\\\"},       {"a\\b", "a\\b"},         {"x:y%.png", "x\\:y%.png"},
    };
    for (const auto& c : cases) EXPECT_EQ(depfile_escaped(c.name), c.escaped) << c.name;

    const std::vector<std::string> targets{"out.bnk", "my h.h"};
    // The input given twice must appear once, both in the list and among the empty rules.
    const std::vector<std::string> inputs{"a.json", "b c.png", "a.json"};
    const result<std::string> text = depfile_text(targets, inputs);
    ASSERT_TRUE(text.ok());
    // After the main rule each input gets a rule of its own without prerequisites or commands.
    // With it, make does not stop with an error when an input has since been deleted or renamed;
    // it treats the targets as out of date.
    EXPECT_EQ(*text, "out.bnk my\\ h.h: \\\n a.json \\\n b\\ c.png\na.json:\nb\\ c.png:\n");
    const std::vector<std::string> broken{"a\nb"};
    EXPECT_FALSE(depfile_text(targets, broken).ok());
    EXPECT_FALSE(depfile_can_hold("a\rb"));
    EXPECT_FALSE(depfile_can_hold(""));
    // This check is stricter than the escaping: depfile_escaped doubles a final backslash, yet
    // such a name is refused here.
    EXPECT_FALSE(depfile_can_hold("back\\"));
    // The length is given because a string built from the literal alone would end at the NUL and
    // test only "a".
    EXPECT_FALSE(depfile_can_hold(std::string("a\0b", 3)));
    EXPECT_TRUE(depfile_can_hold("a\\b"));
}

TEST(SheetHeaderAndJson, FramesTagsDurationsAndPivots) {
    const std::vector<std::string> files{"art/hero.json", "gem.png"};
    // Each entry is the index into files, the cell within that file, and the width and height. The
    // entries of facts.sprites run parallel to these.
    const std::vector<header_sprite> sprites{{0, 0, 16, 16}, {0, 1, 16, 16}, {1, 0, 8, 8}};
    bank_facts facts;
    // The last entry is empty, as gem.png is not a sheet, so its name must come from the file and
    // cell: HERO_GEM_0. The extension of "walk_1.png" is dropped, giving HERO_WALK_1.
    facts.sprites = {{"walk 0", 100, 8, 15}, {"walk_1.png", std::nullopt, std::nullopt, std::nullopt}, {}};
    facts.tags = {{"walk", 0, 2, "forward"}};
    const result<std::string> header = c_header_text("hero.h", "hero.bnk", files, sprites, 1, facts);
    ASSERT_TRUE(header.ok()) << header.error.reason;
    // Each searched line includes its newline, so the value has to match to its end and not just
    // by its first digits.
    for (const char* line :
         {"#define HERO_WALK_0 0\n", "#define HERO_WALK_0_MS 100\n", "#define HERO_WALK_0_PIVOT_X 8\n",
          "#define HERO_WALK_0_PIVOT_Y 15\n", "#define HERO_WALK_1 1\n", "#define HERO_GEM_0 2\n",
          "#define HERO_WALK_FIRST 0\n", "#define HERO_WALK_COUNT 2\n"}) {
        EXPECT_NE(header->find(line), std::string::npos) << line << *header;
    }
    EXPECT_EQ(header->find("HERO_WALK_1_MS"), std::string::npos);
    // A tag and a frame that give one name are refused.
    bank_facts clash = facts;
    // The frame "walk first" becomes HERO_WALK_FIRST, the very name the tag "walk" needs for its
    // first sprite.
    clash.sprites[1].frame = "walk first";
    EXPECT_FALSE(c_header_text("hero.h", "hero.bnk", files, sprites, 1, clash).ok());

    // Names that differ only in what an identifier cannot hold stay apart,
    // and a duration of 0 is a duration.
    bank_facts near;
    // Dropping everything from the last dot would leave "Mr" for two of these and nothing for
    // ".idle". The dot and the space each turn into an underscore instead, hence two in
    // HERO_MR__BIG and in HERO__IDLE, where one belongs to the prefix.
    near.sprites = {{".idle", 0, std::nullopt, std::nullopt},
                    {"Mr. Big", std::nullopt, std::nullopt, std::nullopt},
                    {"Mr. Small", std::nullopt, std::nullopt, std::nullopt}};
    // The third value is a count, not a last index: ".run" starts at 1 and spans 2 sprites, which
    // are 1 and 2.
    near.tags = {{".idle", 0, 1, "forward"}, {".run", 1, 2, "forward"}};
    const result<std::string> apart = c_header_text("hero.h", "hero.bnk", files, sprites, 1, near);
    ASSERT_TRUE(apart.ok()) << apart.error.reason;
    for (const char* line : {"#define HERO__IDLE 0\n", "#define HERO__IDLE_MS 0\n", "#define HERO_MR__BIG 1\n",
                             "#define HERO_MR__SMALL 2\n", "#define HERO__IDLE_FIRST 0\n",
                             "#define HERO__RUN_FIRST 1\n", "#define HERO__RUN_COUNT 2\n"}) {
        EXPECT_NE(apart->find(line), std::string::npos) << line << *apart;
    }

    // The description reads sizes and blocks from the bank itself.
    const std::vector<std::uint8_t> bank =
        test_bank::bank_of({{0x8001}}, {{16, 16, 0, {}}, {16, 16, 0, {}}, {8, 8, 0, {}}});
    const std::string json = bank_json_text("hero \"1\".bnk", bank, files, sprites, facts);
    // The colour table was given one value, 0x8001, which is 32769 in decimal, and is written out
    // with 16 entries. Sprites without a duration or pivot lack those members altogether, and
    // "cell" appears only for the sprite that has no frame name.
    EXPECT_EQ(json,
              "{\n"
              "  \"bank\": \"hero \\\"1\\\".bnk\",\n"
              "  \"sprites\": [\n"
              "    {\"index\": 0, \"name\": \"walk 0\", \"file\": \"art/hero.json\", \"width\": 16, \"height\": 16, "
              "\"clut\": 0, \"duration\": 100, \"pivot\": {\"x\": 8, \"y\": 15}},\n"
              "    {\"index\": 1, \"name\": \"walk_1.png\", \"file\": \"art/hero.json\", \"width\": 16, \"height\": "
              "16, \"clut\": 0},\n"
              "    {\"index\": 2, \"name\": \"gem.png\", \"file\": \"gem.png\", \"cell\": 0, \"width\": 8, \"height\": "
              "8, \"clut\": 0}\n"
              "  ],\n"
              "  \"tags\": [\n"
              "    {\"name\": \"walk\", \"first\": 0, \"count\": 2, \"direction\": \"forward\"}\n"
              "  ],\n"
              "  \"cluts\": [\n"
              "    [32769, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]\n"
              "  ]\n"
              "}\n");
    // The byte FF can start no UTF-8 character and is replaced by U+FFFD, the bytes EF BF BD, so
    // the output stays well-formed. The valid two-byte character passes through unchanged, and the
    // control characters are escaped.
    EXPECT_EQ(json_string("a\x01\xff\xc3\xa9\n"), "\"a\\u0001\xef\xbf\xbd\xc3\xa9\\n\"");
}

}  // namespace

}  // namespace bankjoin
