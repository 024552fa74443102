// SPDX-License-Identifier: MIT
// What the commands say: arguments quoted in usage messages, and a message
// as one line, "<command>: <file>: <reason>", whatever the file's name
// holds, after the lines standard output holds. Each message is said in a
// child process of its own, its standard output and error in files.
#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/messages.h>
#include <tests/support/in_child.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace bankjoin {

TEST(QuotedArgument, PrintableInSingleQuotesElseQuotedForAShell) {
    struct {
        std::string argument, shown;
    } cases[] = {
        {"--frobnicate", "'--frobnicate'"},
        {"", "''"},
        {"-o", "'-o'"},
        {"it's", "'it's'"},                // printable: within the quotes as it is
        {"caf\xc3\xa9", "'caf\xc3\xa9'"},  // UTF-8 is printable
        {"--a\nb", "'--a'$'\\n''b'"},      // a newline cannot break the line
        {"\x1b[31m", "$'\\033''[31m'"},    // nor an escape reach the terminal
        {"--bad\xff", "'--bad'$'\\377'"},  // not UTF-8
        {"it's\t", "'it'\\''s'$'\\t'"},    // quoted for a shell: the quote escaped
    };
    for (const auto& c : cases) EXPECT_EQ(quoted_argument(c.argument), c.shown) << c.shown;
}

namespace {

class Messages : public TempDir {
protected:
    // Runs `say` as the command "tester" with standard output and standard
    // error both in one file, as a terminal shows them; what was shown.
    std::string said(const std::function<void()>& say) {
        const int ended = in_child([&] {
            const int both = open(path("shown").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (both < 0 || dup2(both, 1) < 0 || dup2(both, 2) < 0) std::_Exit(100);
            if (!prepare_process("tester")) std::_Exit(100);
            say();
            std::_Exit(finish_standard_output(0) == 0 ? 0 : 101);
        });
        EXPECT_TRUE(passed(ended)) << ended;
        const file_bytes bytes = read_file(path("shown"));
        return std::string(bytes.begin(), bytes.end());
    }
};

}  // namespace

TEST_F(Messages, AReportIsOneLineWhateverTheFileNameHolds) {
    struct {
        const char* file;
        std::string shown;
    } cases[] = {
        {"a.bnk", "tester: a.bnk: too short\n"},
        {"with space.bnk", "tester: with space.bnk: too short\n"},
        {"a\nb.bnk", "tester: 'a'$'\\n''b.bnk': too short\n"},
        {"\x1b]0;title\x07.bnk", "tester: $'\\033'']0;title'$'\\a''.bnk': too short\n"},
        {"bad\xff.bnk", "tester: 'bad'$'\\377''.bnk': too short\n"},
        {nullptr, "tester: too short\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(said([&] { report(c.file, "too short"); }), c.shown) << c.shown;
}

TEST_F(Messages, AFailureIsBlamedOnItsOwnFileElseOnTheOneGiven) {
    EXPECT_EQ(said([] { report(fail_in("clut\ndata", "cannot write"), "merged.bnk"); }),
              "tester: 'clut'$'\\n''data': cannot write\n");
    EXPECT_EQ(said([] { report(fail("cannot write"), "merged.bnk"); }), "tester: merged.bnk: cannot write\n");
    EXPECT_EQ(said([] { report(fail("no bank given")); }), "tester: no bank given\n");
}

TEST_F(Messages, AWarningSaysSo) {
    EXPECT_EQ(said([] { warn("a\tb", "narrower"); }), "tester: 'a'$'\\t''b': warning: narrower\n");
    EXPECT_EQ(said([] { warn("", "narrower"); }), "tester: warning: narrower\n");
    EXPECT_EQ(said([] { warn(nullptr, "narrower"); }), "tester: warning: narrower\n");
}

// A message stands after the lines it follows, though standard output is a
// file and holds them in its buffer.
TEST_F(Messages, AMessageFollowsWhatStandardOutputHolds) {
    EXPECT_EQ(said([] {
                  print_out("Adding file a...\n");
                  report("a", "too short");
                  print_out("Adding file b...\n");
                  warn("b", "narrower");
                  print_out("done\n");
              }),
              "Adding file a...\ntester: a: too short\nAdding file b...\ntester: b: warning: narrower\ndone\n");
}

}  // namespace bankjoin
