// SPDX-License-Identifier: MIT
// The packer's answers, recorded: for a table of generated cases, the
// assignment (as a hash of block_of), the blocks, the lower bound and the
// steps are those the packer gave when the table was written. bankmake
// writes a sprite's CLUT block as the packer assigns it, so an assignment
// that changes, even with the same count, changes the bank's bytes for the
// same pictures; steps that change mean the search does other work for the
// same budget. Neither may change by accident. A change made on purpose
// re-records the rows: a failing row prints the row it found, ready to
// paste, and the commit says why the answers moved.
#include <bankjoin/pack/pack.h>

#include <tests/support/pack_cases.h>

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using namespace bankjoin;

namespace {

using namespace pack_cases;

// Names the generator a row uses. sets_of turns the value and the row's seed into sets, and
// kind_name turns it back into text for a printed row. Both are switches without a default, so a
// new enumerator needs a case in each: without them its row would pack an empty list and print as
// kind::?.
enum class kind : std::uint8_t {
    small,          // 3 to 16 sets over a few symbols more than a block holds, 4 to 7 a block
    sixteen_of_40,  // 16 to 39 sets of 4 to 16 of 40 symbols: the exact search at work
    palettes,       // sprites of a few characters' palettes
    ten_of_64,      // hundreds of sets of 10 of 64: mostly pairs, few of them proven
    crowded,        // 6,000 sets of 10 of 64: lists of blocks too long for first-fit to walk
    shared,         // 16 to 39 sets of 4 to 16 of 41 symbols, one of them in every set
    mixed,          // 3,000 sets of 2 to 16 of 48: many sets inside larger ones
    wide,           // 3,000 sets of 4 to 12 of 4,096: past the size of the search's tables
    sixteen_of_20,  // full sets no two distinct ones of which share a block
    halves,         // halves fed alternately
    locked,         // intersections locked by two colours
};

// search runs pack_colour_sets under the row's step budget. first_fit runs
// pack_first_fit_decreasing, which takes no budget, so those rows hold 0 there and record 0 steps.
enum class packer : std::uint8_t { search, first_fit };

// Read from a default-constructed pack_options, so the rows that name it follow the library's
// default. Changing that default changes the budget those rows run on, and their steps or answers
// may then need recording again.
constexpr std::uint64_t default_budget = pack_options{}.step_budget;

// The first four fields say what to run, the last four what came back. Rows are initialised by
// position, so the order here must match the table and the format in row_of. The capacity is not
// stored: sets_of derives it from the kind and the seed.
struct pinned_case {
    kind what;
    std::uint64_t seed;
    packer by;
    std::uint64_t budget;
    std::size_t blocks;
    // Part of the packer's answer, not a fixed property of the sets: for sixteen_of_40 with seed
    // 880 it is 3 from first_fit, 21 from the search at budget 0 and 24 at budget 40000. Where it
    // equals blocks, the count is proven least.
    std::size_t lower_bound;
    // May end a little past the budget (4017 on a budget of 4000), and need not grow with it:
    // sixteen_of_40 with seed 9 takes 1176 steps at 4000 and none at 40000.
    std::uint64_t steps;
    std::uint64_t hash;  // of block_of
};

// Builds a row's sets and writes the block capacity they are meant for into the out parameter,
// whatever it held before. The generator is made afresh from the seed on each call, so a row does
// not depend on the rows before it, and rows that differ only in budget or packer get the same
// sets. Adding, dropping or reordering a draw changes the sets behind the recorded answers.
sets_t sets_of(kind what, std::uint64_t seed, std::size_t& capacity) {
    rng_t rng{seed};
    // The capacity for the kinds that do not choose their own; small, halves and locked overwrite
    // it.
    capacity = 16;
    switch (what) {
        case kind::small: {
            // Must be drawn before the sets: it is both the largest set size and the base of the
            // symbol count below, so each set fits a block by itself.
            capacity = 4 + rng.below(4);
            const std::size_t count = 3 + rng.below(14);
            // The symbols number from capacity + 1 to 3 * capacity, 5 to 12 for a capacity of 4.
            // There is thus at least one more than a block can hold.
            return random_sets(rng, count, 1, capacity, capacity + 1 + rng.below(2 * capacity));
        }
        case kind::sixteen_of_40:
            return random_sets(rng, 16 + rng.below(24), 4, 16, 40);
        case kind::palettes: {
            // One draw a statement: the order of a call's arguments is the
            // compiler's to choose.
            const std::size_t characters = 2 + rng.below(10);
            // Drawn second though passed first. Swapping these two statements would give each
            // count the other's draw and change the sets of every palettes row.
            const std::size_t sprites = 30 + rng.below(150);
            return palette_sprites(rng, sprites, characters);
        }
        case kind::ten_of_64:
            // Least and greatest size are equal, so every set has exactly 10 symbols. Two of them
            // fit a block of 16 only if they have at least 4 in common, since 10 + 10 - 4 = 16.
            return random_sets(rng, 300 + rng.below(300), 10, 10, 64);
        case kind::crowded:
            // The count is fixed, so the seed decides only the contents. The recorded rows use
            // about 2,983 blocks, close to two sets a block.
            return random_sets(rng, 6000, 10, 10, 64);
        case kind::shared: {
            // Sizes stop at 15 to leave room for the symbol added next; with 16 here a set could
            // reach 17 and fit no block.
            sets_t sets = random_sets(rng, 16 + rng.below(24), 3, 15, 40);
            // Symbol 40 lies just past the 40 that the sets are drawn from, so it cannot repeat
            // one already in a set.
            for (colour_set& s : sets) s.push_back(40);
            return sets;
        }
        case kind::mixed:
            return random_sets(rng, 3000, 2, 16, 48);
        case kind::wide:
            // Its one row runs out of the default budget with a gap left: 1413 blocks against a
            // bound of 1294.
            return random_sets(rng, 3000, 4, 12, 4096);
        case kind::sixteen_of_20:
            // Two different sets of 16 have at least 17 symbols between them, so only equal sets
            // can share a block. The least count is therefore the number of distinct sets, and the
            // recorded bound meets it in both rows.
            return random_sets(rng, 100 + rng.below(200), 16, 16, 20);
        case kind::halves: {
            const std::size_t capacities[] = {4, 6, 16};
            // Here the seed is no random seed but a parameter: its remainders pick the capacity
            // and the two counts, and rng is not drawn from.
            capacity = capacities[seed % 3];
            // Seed 3 gives 4, 5 and a capacity of 4, and its row records 20 blocks. In every
            // recorded halves row the block count is the product of the first two arguments.
            return halves_fed_alternately(1 + seed % 4, 2 + seed % 5, capacity);
        }
        case kind::locked: {
            const std::size_t capacities[] = {5, 6, 8, 16};
            capacity = capacities[seed % 4];
            // Seed 6 gives 3 and a capacity of 8, and its row records 3 blocks; every recorded
            // locked row has as many blocks as the first argument.
            return intersections_locked_by_two_colours(2 + seed % 5, capacity);
        }
    }
    // Reached only by a value that has no case above.
    return {};
}

// FNV-1a over each block number's four bytes, least significant first.
std::uint64_t hash_of(const std::vector<std::uint32_t>& block_of) {
    // The 64-bit FNV offset basis, which is also the result for an empty block_of.
    std::uint64_t h = 0xCBF29CE484222325ULL;
    for (const std::uint32_t b : block_of)
        for (int k = 0; k < 4; ++k) {
            // Shifting takes the bytes by value, not from memory, so the hash is the same on
            // machines of either byte order: block 258 feeds 2, 1, 0, 0. The exclusive or comes
            // before the multiplication, as FNV-1a requires.
            h ^= (b >> (8 * k)) & 0xFFu;
            // Unsigned overflow wraps modulo 2^64, which the hash relies on.
            h *= 0x100000001B3ULL;
        }
    return h;
}

// The strings must match the enumerators letter for letter, because row_of prints them after
// kind:: as source code.
const char* kind_name(kind what) {
    switch (what) {
        case kind::small:
            return "small";
        case kind::sixteen_of_40:
            return "sixteen_of_40";
        case kind::palettes:
            return "palettes";
        case kind::ten_of_64:
            return "ten_of_64";
        case kind::crowded:
            return "crowded";
        case kind::shared:
            return "shared";
        case kind::mixed:
            return "mixed";
        case kind::wide:
            return "wide";
        case kind::sixteen_of_20:
            return "sixteen_of_20";
        case kind::halves:
            return "halves";
        case kind::locked:
            return "locked";
    }
    // Not a valid enumerator, so a pasted row that holds it fails to compile.
    return "?";
}

// Writes a table row with the inputs of c and the answers of r, in the field order of pinned_case.
// The recorded answers in c are not used.
std::string row_of(const pinned_case& c, const pack_result& r) {
    char budget[32];
    // Prints the constant's name, not its value, so that a pasted row keeps following the
    // library's default. A row that spells out the same number is printed with the name too.
    if (c.budget == default_budget)
        std::snprintf(budget, sizeof budget, "default_budget");
    else
        std::snprintf(budget, sizeof budget, "%" PRIu64, c.budget);
    // Large enough for any row: with the longest names and 20 digits for every number the text
    // stays under 180 characters, so snprintf does not cut it.
    char row[256];
    // The PRI macros give the right conversion for uint64_t on each platform. The hash is padded
    // to 16 digits, which keeps leading zeros as in 0x0CAD433D53D6DFE5.
    std::snprintf(row, sizeof row, "{kind::%s, %" PRIu64 ", packer::%s, %s, %zu, %zu, %" PRIu64 ", 0x%016" PRIX64 "},",
                  kind_name(c.what), c.seed, c.by == packer::search ? "search" : "first_fit", budget, r.block_count,
                  r.lower_bound, r.steps, hash_of(r.block_of));
    return row;
}

// clang-format off
const pinned_case pinned_cases[] = {
    {kind::small, 1, packer::search, 0, 3, 2, 0, 0x1F7CECDCBB341864},
    {kind::small, 1, packer::search, 60, 3, 3, 23, 0x1F7CECDCBB341864},
    {kind::small, 1, packer::search, 2000, 3, 3, 507, 0x1F7CECDCBB341864},
    {kind::small, 2, packer::search, 0, 1, 1, 0, 0x5467B0DA1D106495},
    {kind::small, 2, packer::search, 60, 1, 1, 0, 0x5467B0DA1D106495},
    {kind::small, 2, packer::search, 2000, 1, 1, 0, 0x5467B0DA1D106495},
    {kind::small, 3, packer::search, 0, 3, 2, 0, 0x3FA1798394BBBF96},
    {kind::small, 3, packer::search, 60, 3, 3, 24, 0x3FA1798394BBBF96},
    {kind::small, 3, packer::search, 2000, 3, 3, 509, 0x3FA1798394BBBF96},
    {kind::small, 4, packer::search, 0, 3, 3, 0, 0xD25D79D3E7472517},
    {kind::small, 4, packer::search, 60, 3, 3, 0, 0xD25D79D3E7472517},
    {kind::small, 4, packer::search, 2000, 3, 3, 0, 0xD25D79D3E7472517},
    {kind::small, 5, packer::search, 0, 6, 5, 0, 0x43D90C12C7C0BD97},
    {kind::small, 5, packer::search, 60, 6, 6, 59, 0x43D90C12C7C0BD97},
    {kind::small, 5, packer::search, 2000, 6, 6, 545, 0x43D90C12C7C0BD97},
    {kind::small, 6, packer::search, 0, 4, 4, 0, 0x0CAD433D53D6DFE5},
    {kind::small, 6, packer::search, 60, 4, 4, 0, 0x0CAD433D53D6DFE5},
    {kind::small, 6, packer::search, 2000, 4, 4, 0, 0x0CAD433D53D6DFE5},
    {kind::small, 7, packer::search, 0, 6, 6, 0, 0x1D1EDCB3B728D5F5},
    {kind::small, 7, packer::search, 60, 6, 6, 0, 0x1D1EDCB3B728D5F5},
    {kind::small, 7, packer::search, 2000, 6, 6, 0, 0x1D1EDCB3B728D5F5},
    {kind::small, 8, packer::search, 0, 3, 3, 0, 0xAF76AD34D3ADACB6},
    {kind::small, 8, packer::search, 60, 3, 3, 0, 0xAF76AD34D3ADACB6},
    {kind::small, 8, packer::search, 2000, 3, 3, 0, 0xAF76AD34D3ADACB6},
    {kind::small, 9, packer::search, 0, 2, 2, 0, 0x75D0A1CC7214DF84},
    {kind::small, 9, packer::search, 60, 2, 2, 0, 0x75D0A1CC7214DF84},
    {kind::small, 9, packer::search, 2000, 2, 2, 0, 0x75D0A1CC7214DF84},
    {kind::small, 10, packer::search, 0, 4, 4, 0, 0x55CD4B3C3C4EB005},
    {kind::small, 10, packer::search, 60, 4, 4, 0, 0x55CD4B3C3C4EB005},
    {kind::small, 10, packer::search, 2000, 4, 4, 0, 0x55CD4B3C3C4EB005},
    {kind::small, 11, packer::search, 0, 2, 2, 0, 0x51CEF117F81654E5},
    {kind::small, 11, packer::search, 60, 2, 2, 0, 0x51CEF117F81654E5},
    {kind::small, 11, packer::search, 2000, 2, 2, 0, 0x51CEF117F81654E5},
    {kind::small, 12, packer::search, 0, 6, 6, 0, 0x55D447F653E2CD26},
    {kind::small, 12, packer::search, 60, 6, 6, 0, 0x55D447F653E2CD26},
    {kind::small, 12, packer::search, 2000, 6, 6, 0, 0x55D447F653E2CD26},
    {kind::small, 1, packer::first_fit, 0, 3, 2, 0, 0x1F7CECDCBB341864},
    {kind::small, 2, packer::first_fit, 0, 1, 1, 0, 0x5467B0DA1D106495},
    {kind::small, 3, packer::first_fit, 0, 3, 2, 0, 0x3FA1798394BBBF96},
    {kind::small, 4, packer::first_fit, 0, 3, 2, 0, 0xD25D79D3E7472517},
    {kind::sixteen_of_40, 880, packer::search, 0, 24, 21, 0, 0x1DED4A9A8ED3E199},
    {kind::sixteen_of_40, 880, packer::search, 4000, 24, 21, 4017, 0x1DED4A9A8ED3E199},
    {kind::sixteen_of_40, 880, packer::search, 40000, 24, 24, 27345, 0x1DED4A9A8ED3E199},
    {kind::sixteen_of_40, 1310, packer::search, 0, 19, 16, 0, 0x9CDB397D790BB380},
    {kind::sixteen_of_40, 1310, packer::search, 4000, 19, 16, 4014, 0x9CDB397D790BB380},
    {kind::sixteen_of_40, 1310, packer::search, 40000, 18, 18, 35435, 0xBA7C4E4C76A80F93},
    {kind::sixteen_of_40, 1462, packer::search, 0, 14, 11, 0, 0xBD64A025C053DA4C},
    {kind::sixteen_of_40, 1462, packer::search, 4000, 14, 11, 4008, 0xBD64A025C053DA4C},
    {kind::sixteen_of_40, 1462, packer::search, 40000, 13, 13, 39938, 0x1250E37E84BBAB72},
    {kind::sixteen_of_40, 7, packer::search, 0, 19, 18, 0, 0xF53671AAFECFC130},
    {kind::sixteen_of_40, 7, packer::search, 4000, 19, 19, 2870, 0xF53671AAFECFC130},
    {kind::sixteen_of_40, 7, packer::search, 40000, 19, 19, 11888, 0xF53671AAFECFC130},
    {kind::sixteen_of_40, 8, packer::search, 0, 17, 17, 0, 0x2DDCF3563E688614},
    {kind::sixteen_of_40, 8, packer::search, 4000, 17, 17, 0, 0x2DDCF3563E688614},
    {kind::sixteen_of_40, 8, packer::search, 40000, 17, 17, 0, 0x2DDCF3563E688614},
    {kind::sixteen_of_40, 9, packer::search, 0, 17, 16, 0, 0xFEFDD1C19B524FE8},
    {kind::sixteen_of_40, 9, packer::search, 4000, 17, 17, 1176, 0xFEFDD1C19B524FE8},
    {kind::sixteen_of_40, 9, packer::search, 40000, 17, 17, 0, 0xFEFDD1C19B524FE8},
    {kind::sixteen_of_40, 880, packer::first_fit, 0, 24, 3, 0, 0x1DED4A9A8ED3E199},
    {kind::sixteen_of_40, 7, packer::first_fit, 0, 19, 3, 0, 0xF53671AAFECFC130},
    {kind::palettes, 1, packer::search, default_budget, 6, 6, 0, 0xFC60B4BD10F42540},
    {kind::palettes, 2, packer::search, default_budget, 2, 2, 0, 0x4CC8DBA5A38FD394},
    {kind::palettes, 3, packer::search, default_budget, 5, 5, 0, 0x179631A5F703BE77},
    {kind::palettes, 4, packer::search, default_budget, 8, 8, 3030, 0x5C9FA1F5129F5EF1},
    {kind::palettes, 1, packer::first_fit, 0, 7, 5, 0, 0x668392FA6AD8C3F7},
    {kind::palettes, 2, packer::first_fit, 0, 2, 2, 0, 0xAF1DAD8E49EC1505},
    {kind::ten_of_64, 1, packer::search, 0, 186, 76, 0, 0x6623DFB826D615AE},
    {kind::ten_of_64, 1, packer::search, 20000, 186, 76, 20018, 0x6623DFB826D615AE},
    {kind::ten_of_64, 2, packer::search, 0, 159, 73, 0, 0x4BE770D6966A414B},
    {kind::ten_of_64, 2, packer::search, 20000, 159, 73, 20017, 0x4BE770D6966A414B},
    {kind::ten_of_64, 1, packer::first_fit, 0, 186, 4, 0, 0x6623DFB826D615AE},
    {kind::ten_of_64, 2, packer::first_fit, 0, 160, 4, 0, 0x483C36AFBE1B8DCF},
    {kind::ten_of_64, 3, packer::first_fit, 0, 228, 4, 0, 0x16B9EFD067156301},
    {kind::crowded, 1, packer::first_fit, 0, 2984, 4, 0, 0xB1BBA31378D5EE71},
    {kind::crowded, 2, packer::first_fit, 0, 2983, 4, 0, 0xEFDDA71724AA7FDF},
    {kind::crowded, 1, packer::search, 0, 2982, 127, 0, 0xC29F8BFEB2572B5B},
    {kind::crowded, 2, packer::search, 20000, 2983, 132, 20023, 0xEFDDA71724AA7FDF},
    {kind::shared, 1, packer::search, 0, 19, 19, 0, 0x8AA79D4809628805},
    {kind::shared, 1, packer::search, 40000, 19, 19, 0, 0x8AA79D4809628805},
    {kind::shared, 2, packer::search, 40000, 22, 22, 0, 0xB2C4BD9F9DD5424B},
    {kind::shared, 3, packer::search, 40000, 19, 19, 15273, 0xEACF9895681AB2C6},
    {kind::shared, 4, packer::search, 40000, 11, 11, 12524, 0x3F060FA16890D6C4},
    {kind::shared, 5, packer::search, 40000, 9, 9, 10128, 0xAA52744CED56F62B},
    {kind::shared, 6, packer::search, 40000, 12, 12, 0, 0xCFC8CD4CF533074D},
    {kind::shared, 7, packer::search, 40000, 17, 17, 0, 0x8518ACE65F5ED6B5},
    {kind::shared, 8, packer::search, 40000, 19, 19, 11098, 0xEFF66A023BDFBAD9},
    {kind::mixed, 1, packer::search, 0, 1123, 1060, 0, 0x25446E9020F6E70A},
    {kind::mixed, 2, packer::search, 20000, 1134, 1076, 20074, 0x72F992D8BB75624E},
    {kind::wide, 1, packer::search, default_budget, 1413, 1294, 20000699, 0xE4622D1F1C18A0C7},
    {kind::sixteen_of_20, 1, packer::search, default_budget, 164, 164, 0, 0x493AEEF698A66690},
    {kind::sixteen_of_20, 2, packer::search, default_budget, 206, 206, 0, 0x33A7FCB4E32BD2C5},
    {kind::halves, 0, packer::search, default_budget, 2, 2, 0, 0x32D748215C66E845},
    {kind::halves, 1, packer::search, default_budget, 6, 6, 0, 0xA509A94AFAEBBF15},
    {kind::halves, 2, packer::search, default_budget, 12, 12, 0, 0xDE50463C717FEBB5},
    {kind::halves, 3, packer::search, default_budget, 20, 20, 0, 0x440BFD39FD80ADC5},
    {kind::halves, 5, packer::search, default_budget, 4, 4, 0, 0xF41A4A711DF8CFA5},
    {kind::halves, 10, packer::search, default_budget, 6, 6, 0, 0x5915A4087E930045},
    {kind::locked, 0, packer::search, default_budget, 2, 2, 0, 0xF4EE5B8CDC9D2654},
    {kind::locked, 1, packer::search, default_budget, 3, 3, 0, 0x787C00A5DB5A0A45},
    {kind::locked, 2, packer::search, default_budget, 4, 4, 0, 0x00D3121E056454A5},
    {kind::locked, 3, packer::search, default_budget, 5, 5, 0, 0x93445D1174D76E45},
    {kind::locked, 6, packer::search, default_budget, 3, 3, 0, 0x40EC1468EE447ED5},
    // Budgets on which the search checks ahead and the pairs are matched.
    {kind::sixteen_of_40, 1, packer::search, 400000, 17, 17, 104335, 0x08B7E5C334A94737},
    {kind::sixteen_of_40, 2, packer::search, 400000, 21, 21, 100546, 0x8903390296C26D19},
    {kind::sixteen_of_40, 3, packer::search, 400000, 19, 19, 100642, 0xDA805941492838DA},
    {kind::sixteen_of_40, 5, packer::search, 400000, 11, 11, 100156, 0x6FF64A5C20816A3C},
    {kind::sixteen_of_40, 7, packer::search, 400000, 19, 19, 100747, 0xF53671AAFECFC130},
    {kind::shared, 3, packer::search, 400000, 19, 19, 101108, 0xEACF9895681AB2C6},
    {kind::shared, 4, packer::search, 400000, 11, 11, 101108, 0x3F060FA16890D6C4},
    {kind::shared, 5, packer::search, 400000, 9, 9, 100181, 0xAA52744CED56F62B},
    {kind::shared, 8, packer::search, 400000, 19, 19, 100516, 0xEFF66A023BDFBAD9},
    {kind::ten_of_64, 1, packer::search, default_budget, 183, 183, 0, 0xF6F85DDDAC04A6F2},
    {kind::ten_of_64, 2, packer::search, default_budget, 155, 155, 0, 0xF5AF5B6F63DA5635},
    {kind::ten_of_64, 3, packer::search, default_budget, 227, 227, 0, 0xF6A2759AC308B995},
};
// clang-format on

TEST(PackColourSets, GivesTheRecordedAnswers) {
    // One test walks the whole table and does not stop at a failure, so a single run prints every
    // row that has to be recorded again.
    for (const pinned_case& c : pinned_cases) {
        std::size_t capacity = 0;
        // Fills capacity, so it must come before either packer is called.
        const sets_t sets = sets_of(c.what, c.seed, capacity);
        // The options are given by position, so reordering the members of pack_options would
        // change what is passed here.
        const pack_result r = c.by == packer::search ? pack_colour_sets(sets, {capacity, c.budget, 0})
                                                     : pack_first_fit_decreasing(sets, capacity);
        const std::string found = row_of(c, r);
        // Must stand before the expectations: the trace is attached to each failure until the end
        // of this iteration, and a passing row prints nothing.
        SCOPED_TRACE("found " + found);
        // EXPECT, not ASSERT, so that a row with a wrong count still has its bound, steps and hash
        // compared.
        EXPECT_EQ(r.block_count, c.blocks);
        EXPECT_EQ(r.lower_bound, c.lower_bound);
        EXPECT_EQ(r.steps, c.steps);
        // Catches what the count misses: palettes with seed 2 takes 2 blocks from both packers,
        // yet the hashes differ. It covers the block numbers in set order, so the same grouping
        // under other numbers fails as well.
        EXPECT_EQ(hash_of(r.block_of), c.hash);
    }
}

}  // namespace
