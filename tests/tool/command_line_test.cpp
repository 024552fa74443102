// SPDX-License-Identifier: MIT
// The command-line reader as the commands use it: a table of command lines,
// each read in a child process of its own (a command's standard output is
// finished once it is done with the line), with what it took, what it said
// and the exit status it gave, or that the command runs.
#include <bankjoin/files/cleanup.h>
#include <bankjoin/tool/command_line.h>
#include <bankjoin/version.h>
#include <tests/support/in_child.h>
#include <tests/support/temp_dir_fixture.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Feeds argument lists to read_command_line and checks the callbacks it makes, the text it writes
// and the status it gives. read_line does the work in a child: the child points descriptors 1 and
// 2 at files, logs each option and operand to a third, and passes the outcome back as its exit
// status; the parent then reads the three files into a line_read. The files have the same names
// for each case, so the cases of a test must run one after another. The last test sets up its own
// child, because its standard output has to be a device that refuses writes.
const char* const usage = "Usage: tester [-o FILE] [--png=FILE] [--quiet] BANK...\n";

// The callback gets an option's position in this table, so "take 0", "take 1" and "take 2" in the
// expected texts stand for -o, --png and --quiet, and moving a row changes them. The words in the
// last field of -o end its message for an empty value: option '-o' needs a file name.
const option_spec options[] = {
    {"-o", "--output", true, true, "a file name"},
    {"--png", nullptr, true},
    {"--quiet"},
};

// What reading a line came to: the options taken and the operands, one a
// line ("take 0 x", "operand a"), what went to standard output and standard
// error, and the exit status ("run" when the command goes on).
struct line_read {
    std::string taken, out, err, ended;
};

class CommandLine : public TempDir {
protected:
    // Gives what the reader did with args, which go behind the program name "tester". The child
    // ends by std::_Exit instead of returning into the test, and its status tells the outcomes
    // apart: 100 for a failed set-up, 99 for a command that goes on, otherwise the status the
    // reader asked for. No case expects 100, so a failed set-up shows as a mismatch in ended.
    line_read read_line(std::vector<const char*> args) {
        const int ended = in_child([&] {
            // A test comes here once a case in the same directory, so the files are emptied first;
            // the end of a longer text from the case before would otherwise show behind a shorter
            // one.
            const int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) std::_Exit(100);
            std::FILE* log = std::fopen(path("taken").c_str(), "w");
            if (!log || !prepare_process("tester")) std::_Exit(100);
            const command_spec spec{usage, options,
                                    [&](std::size_t option, const std::string& value) -> status {
                                        // A value that the command itself turns down: it is not
                                        // logged, and the reason given here must come out as the
                                        // usage error.
                                        if (value == "refused") return fail("'" + value + "' is refused");
                                        std::fprintf(log, "take %zu %s\n", option, value.c_str());
                                        return done();
                                    },
                                    [](std::span<const char* const> operands) -> status {
                                        if (operands.empty()) return fail("no bank given");
                                        return done();
                                    }};
            // argv has the shape main gets: the program name, the arguments, and a null pointer
            // that the count leaves out. For {"-o", "x", "a"} it holds 5 pointers and the count is
            // 4. The casts only satisfy the type; the strings are literals and must not be written
            // to.
            std::vector<char*> argv = {const_cast<char*>("tester")};
            for (const char* arg : args) argv.push_back(const_cast<char*>(arg));
            argv.push_back(nullptr);
            std::vector<const char*> operands;
            const command_line_outcome outcome =
                read_command_line(static_cast<int>(argv.size() - 1), argv.data(), spec, operands);
            for (const char* operand : operands) std::fprintf(log, "operand %s\n", operand);
            // std::_Exit does not flush stdio, so without this close the buffered lines of the log
            // would be lost. Standard output is not flushed here: what the out file shows had been
            // written before the child ended.
            std::fclose(log);
            std::_Exit(outcome.is_done ? outcome.exit_status : 99);
        });
        const auto text = [&](const char* name) {
            const file_bytes bytes = read_file(path(name));
            return std::string(bytes.begin(), bytes.end());
        };
        // WEXITSTATUS has a meaning only for a child that exited, so the signal case is tested
        // first.
        const std::string how = !WIFEXITED(ended)          ? "ended by a signal"
                                : WEXITSTATUS(ended) == 99 ? "run"
                                                           : std::to_string(WEXITSTATUS(ended));
        return {text("taken"), text("out"), text("err"), how};
    }
};

std::string usage_error(const std::string& reason) {
    return "tester: " + reason + "\nTry 'tester --help' for more information.\n";
}

}  // namespace

// An option that takes no value still logs the space before it, which is why --quiet reads "take 2
// " with nothing behind. The first -- ends the options and is dropped; a second one is an operand.
TEST_F(CommandLine, ValuesJoinedAndApartOperandsAnywhere) {
    struct {
        std::vector<const char*> args;
        std::string taken;
    } cases[] = {
        {{"a.bnk"}, "operand a.bnk\n"},
        {{"-o", "x", "a"}, "take 0 x\noperand a\n"},
        {{"-ox", "a"}, "take 0 x\noperand a\n"},
        {{"--output=x", "a"}, "take 0 x\noperand a\n"},
        {{"--output", "x", "a"}, "take 0 x\noperand a\n"},
        {{"a", "--png=p.png", "b"}, "take 1 p.png\noperand a\noperand b\n"},
        {{"--png", "--quiet", "a"}, "take 1 --quiet\noperand a\n"},  // a value may look like an option
        {{"--png=", "a"}, "take 1 \noperand a\n"},                   // empty, where nothing is needed
        {{"--png==x", "a"}, "take 1 =x\noperand a\n"},
        {{"--quiet", "a", "--quiet"}, "take 2 \noperand a\ntake 2 \n"},  // taken as often as given
        {{"--", "-o", "--help", "a"}, "operand -o\noperand --help\noperand a\n"},
        {{"a", "--", "--"}, "operand a\noperand --\n"},
        {{"-"}, "operand -\n"},
        {{"", "a"}, "operand \noperand a\n"},
    };
    for (const auto& c : cases) {
        const line_read read = read_line(c.args);
        EXPECT_EQ(read.ended, "run") << c.taken;
        EXPECT_EQ(read.out, "") << c.taken;
        EXPECT_EQ(read.err, "") << c.taken;
        // Operands are listed once the whole line is read.
        std::string want_taken, want_operands;
        // Sorts the expected lines into options and operands, keeping the order within each: "take
        // 2", "operand a", "take 2" becomes both takes, then the operand. Each expected line must
        // end in a newline; without one, find gives npos, end wraps to 0 and the loop starts over
        // for ever.
        for (std::size_t at = 0; at < c.taken.size();) {
            const std::size_t end = c.taken.find('\n', at) + 1;
            const std::string line = c.taken.substr(at, end - at);
            (line.rfind("operand", 0) == 0 ? want_operands : want_taken) += line;
            at = end;
        }
        EXPECT_EQ(read.taken, want_taken + want_operands) << c.taken;
    }
}

// The whole of standard error is compared, so no row may be a name that earns a suggestion:
// --outputxy is two characters from --output. -o and --output count as one option when given
// twice, and the empty list is a line with the program name alone.
TEST_F(CommandLine, AUsageErrorIsOneLineAndWhereTheHelpIsWithStatus2) {
    struct {
        std::vector<const char*> args;
        std::string reason;
    } cases[] = {
        {{"--bogus", "a"}, "unknown option '--bogus'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--quiet=1", "a"}, "unknown option '--quiet=1'"},  // takes no value
        {{"--outputxy", "a"}, "unknown option '--outputxy'"},
        {{"--o\nops", "a"}, "unknown option '--o'$'\\n''ops'"},  // quoted, the line kept whole
        {{"--\x1b[2J"}, "unknown option '--'$'\\033''[2J'"},
        {{"a", "-o"}, "option '-o' needs a value"},
        {{"a", "--output"}, "option '-o' needs a value"},  // named as messages name it
        {{"-o", "", "a"}, "option '-o' needs a file name"},
        {{"--output=", "a"}, "option '-o' needs a file name"},
        {{"-o", "x", "--output=y", "a"}, "option '-o' given twice"},
        {{"--png", "refused", "a"}, "'refused' is refused"},  // the command's own reason
        {{}, "no bank given"},
        {{"--quiet"}, "no bank given"},
        {{"--help", "--bogus"}, "unknown option '--bogus'"},  // the whole line is read first
    };
    for (const auto& c : cases) {
        const line_read read = read_line(c.args);
        EXPECT_EQ(read.ended, "2") << c.reason;
        EXPECT_EQ(read.out, "") << c.reason;
        EXPECT_EQ(read.err, usage_error(c.reason));
    }
}

// One edit is a character added, left out or replaced, or two neighbours swapped, and it is
// counted on the name before any =. --help and --version are candidates though the options table
// does not list them. A name that is already right, as in --quiet=1, gets no suggestion.
TEST_F(CommandLine, ALongOptionOneEditFromARealOneIsSuggested) {
    struct {
        const char* arg;
        const char* suggested;  // null: none
        const char* why;
    } cases[] = {
        {"--outputx", "--output", "a character added at the end"},
        {"--xoutput", "--output", "a character added inside"},
        {"--otput", "--output", "one left out"},
        {"--outpu", "--output", "the last left out"},
        {"--pnf", "--png", "one replaced"},
        {"--qiuet", "--quiet", "two neighbours swapped"},
        {"--quite", "--quiet", "the last two swapped"},
        {"--uqiet", "--quiet", "the first two past the dashes swapped"},
        {"--pnf=x.png", "--png", "the name before its value"},
        {"--hepl", "--help", "--help is an option too"},
        {"--verison", "--version", "and --version"},
        {"---png", "--png", "a dash more"},
        {"--pgm", nullptr, "two replaced"},
        {"--qieut", nullptr, "two swapped that are not neighbours"},
        {"--qiuxt", nullptr, "two swapped and one replaced"},
        {"-quiet", nullptr, "a dash left out: not a long option"},
        {"--o", nullptr, "one from -o, which is not a long option"},
        {"--oo", nullptr, "two from -o"},
        {"--quiet=1", nullptr, "the name is right"},
    };
    for (const auto& c : cases) {
        const line_read read = read_line({c.arg, "a"});
        EXPECT_EQ(read.ended, "2") << c.arg << ": " << c.why;
        // The message quotes the argument whole, value included, but suggests the bare name:
        // unknown option '--pnf=x.png'; did you mean --png?
        const std::string said = "unknown option '" + std::string(c.arg) + "'" +
                                 (c.suggested ? "; did you mean " + std::string(c.suggested) + "?" : "");
        EXPECT_EQ(read.err, usage_error(said)) << c.arg << ": " << c.why;
    }
}

// The rows with no operand show that the command's "no bank given" does not get in the way of help
// or version.
TEST_F(CommandLine, HelpAndVersionGoToStandardOutputWithStatus0) {
    const std::string version = std::string("tester ") + BANKJOIN_VERSION_STRING + "\n";
    struct {
        std::vector<const char*> args;
        std::string out;
    } cases[] = {
        {{"--help"}, usage},
        {{"-h", "a", "-o", "x"}, usage},
        {{"--version"}, version},
        {{"--version", "--help"}, usage},  // help first
        {{"--version", "--version"}, version},
        {{"a", "--version", "b"}, version},
    };
    for (const auto& c : cases) {
        const line_read read = read_line(c.args);
        EXPECT_EQ(read.ended, "0") << c.out;
        EXPECT_EQ(read.out, c.out);
        EXPECT_EQ(read.err, "") << c.out;
    }
}

// /dev/full fails each write with ENOSPC. The status comes from the outcome and std::_Exit flushes
// nothing, so the reader has to notice the failed write itself before it returns.
TEST_F(CommandLine, HelpThatCannotBeWrittenIsAFailure) {
    const int ended = in_child([&] {
        const int full = open("/dev/full", O_WRONLY);
        // The child can't skip the test for the parent, so it passes 77 back, and the parent looks
        // for that before it checks anything else.
        if (full < 0) std::_Exit(77);
        dup2(full, 1);
        const int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        if (!prepare_process("tester")) std::_Exit(100);
        // Both callbacks accept whatever they get, which leaves the write as the one thing that
        // can fail.
        const command_spec spec{usage, options, [](std::size_t, const std::string&) { return done(); },
                                [](std::span<const char* const>) { return done(); }};
        char* argv[] = {const_cast<char*>("tester"), const_cast<char*>("--help"), nullptr};
        std::vector<const char*> operands;
        const command_line_outcome outcome = read_command_line(2, argv, spec, operands);
        std::_Exit(outcome.is_done ? outcome.exit_status : 99);
    });
    if (WIFEXITED(ended) && WEXITSTATUS(ended) == 77) GTEST_SKIP() << "no /dev/full";
    ASSERT_TRUE(WIFEXITED(ended));
    // A failed write gives 1, apart from the 2 of a usage error.
    EXPECT_EQ(WEXITSTATUS(ended), 1);
    const file_bytes err = read_file(path("err"));
    EXPECT_EQ(std::string(err.begin(), err.end()), "tester: write error on standard output: No space left on device\n");
}

}  // namespace bankjoin
