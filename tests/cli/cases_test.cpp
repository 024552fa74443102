// SPDX-License-Identifier: MIT
// The end-to-end runs that are data, kept as a folder of cases: each folder
// tests/cli/cases/<command>/<case>/ is one run of a built command (bankjoin,
// bankinfo or bankmake) in a fresh directory, with its exact standard
// output, standard error and exit status. Every case is also a run that
// changes nothing: the directory must be left exactly as the run found it,
// as a refusal must leave it.
//
// To add a case, make a folder tests/cli/cases/<command>/<case-name>/
// (lower case and dashes) holding:
//   args    the arguments, one a line, each line ended by a newline; an
//           empty line is an empty argument, an empty file no argument
//   stdout  what the run prints on standard output, byte for byte
//   stderr  what the run prints on standard error, byte for byte
//   status  its exit status and a newline, such as "1\n"
// and, only when the run needs them:
//   in/     the files the run finds in its directory, copied there (a link
//           is copied as a link): tiny banks, PNGs, corrupt inputs
//   setup   a POSIX sh script run in that directory before the run, for what
//           git cannot hold (an empty directory, a hard link, a file too big
//           to commit) and for a file the tree's source checks would take
//           for code (a header, out.h, that a run must leave as it was)
// Anything else in the folder, or a missing expected file, fails the case.
// Write the expected files by running the command by hand in a copy of in/
// (`printf '%s\n' ARG... > args` gives the args file) and reading what it
// printed before you commit it. The next build lists the cases again:
// `cmake --build --preset test && ctest --preset test -R cli_cases`.
// Runs that need limits, signals, closed descriptors, devices, other users
// or timing stay in C++ (fault_test.cpp, hostile_test.cpp).
#include <tests/support/disk.h>
#include <tests/support/run_tool.h>
#include <tests/support/temp_dir_fixture.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace bankjoin {

namespace {

const std::string cases_dir = std::string(PROJECT_SOURCE_DIR) + "/tests/cli/cases";

const std::map<std::string, std::string> programs = {
    {"bankjoin", BANKJOIN_PATH},
    {"bankinfo", BANKINFO_PATH},
    {"bankmake", BANKMAKE_PATH},
};

const std::set<std::string> expected_files = {"args", "stdout", "stderr", "status"};
const std::set<std::string> optional_files = {"in", "setup"};

struct cli_case {
    std::string command;  // the folder under cases/
    std::string name;     // the case's folder
    std::string path() const { return cases_dir + "/" + command + "/" + name; }
};

void PrintTo(const cli_case& c, std::ostream* os) { *os << c.command << "/" << c.name; }

std::vector<cli_case> every_case() {
    std::vector<cli_case> cases;
    for (const std::string& command : list_names(cases_dir)) {
        for (const std::string& name : list_names(cases_dir + "/" + command)) cases.push_back({command, name});
    }
    return cases;
}

std::string text_of(const std::string& path) {
    const file_bytes b = read_file(path);
    return {b.begin(), b.end()};
}

bool is_dir(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Copies the tree at `from` into the directory `to`: directories, regular
// files and links as links. False, with the reason, on anything else.
bool copy_tree(const std::string& from, const std::string& to, std::string& why) {
    for (const std::string& name : list_names(from)) {
        const std::string source = from + "/" + name, target = to + "/" + name;
        struct stat st;
        if (lstat(source.c_str(), &st) != 0) {
            why = "cannot look at " + source;
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            if (mkdir(target.c_str(), 0755) != 0 || !copy_tree(source, target, why)) {
                if (why.empty()) why = "cannot make " + target;
                return false;
            }
        } else if (S_ISLNK(st.st_mode)) {
            std::string link(4096, '\0');
            const ssize_t n = readlink(source.c_str(), link.data(), link.size());
            if (n < 0 || symlink(link.substr(0, static_cast<std::size_t>(n)).c_str(), target.c_str()) != 0) {
                why = "cannot copy the link " + source;
                return false;
            }
        } else if (!S_ISREG(st.st_mode) || !write_file(target, read_file(source))) {
            why = "cannot copy " + source + " (only files, directories and links are kept as inputs)";
            return false;
        }
    }
    return true;
}

// The arguments of an args file, or false when it does not end its last
// line.
bool parse_args(const std::string& text, std::vector<std::string>& args) {
    if (text.empty()) return true;
    if (text.back() != '\n') return false;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        args.push_back(text.substr(start, end - start));
    }
    return true;
}

// What differs between the directory before and after the run, a line for
// each path.
std::string changes(const dir_snapshot& before, const dir_snapshot& after) {
    std::string out;
    for (const auto& [name, what] : before) {
        const auto it = after.find(name);
        if (it == after.end()) {
            out += "  removed: " + name + "\n";
        } else if (it->second != what) {
            out += "  changed: " + name + "\n";
        }
    }
    for (const auto& [name, what] : after) {
        if (before.count(name) == 0) out += "  added:   " + name + "\n";
    }
    return out;
}

}  // namespace

class CliCase : public TempDir, public ::testing::WithParamInterface<cli_case> {};

TEST_P(CliCase, PrintsAndExitsAsItsFilesSay) {
    const cli_case& c = GetParam();
    const std::string folder = c.path();
    const auto program = programs.find(c.command);
    ASSERT_NE(program, programs.end()) << c.command << ": no such command; the folders under " << cases_dir
                                       << " are bankjoin, bankinfo and bankmake";

    std::set<std::string> missing = expected_files;
    for (const std::string& name : list_names(folder)) {
        missing.erase(name);
        if (expected_files.count(name) == 0 && optional_files.count(name) == 0) {
            ADD_FAILURE() << folder << ": unknown file '" << name
                          << "'; a case holds args, stdout, stderr, status, and in/ and setup if it needs them";
        }
    }
    for (const std::string& name : missing) ADD_FAILURE() << folder << ": the case has no '" << name << "' file";
    if (!missing.empty() || HasFailure()) return;

    std::vector<std::string> args{program->second};
    ASSERT_TRUE(parse_args(text_of(folder + "/args"), args)) << folder << "/args: the last line has no newline";
    const std::string status_text = text_of(folder + "/status");
    ASSERT_TRUE(status_text.size() >= 2 && status_text.back() == '\n' &&
                status_text.find_first_not_of("0123456789") == status_text.size() - 1)
        << folder << "/status: expected a number and a newline, found '" << status_text << "'";
    const int status = std::stoi(status_text);

    if (is_dir(folder + "/in")) {
        std::string why;
        ASSERT_TRUE(copy_tree(folder + "/in", dir, why)) << folder << ": " << why;
    }
    if (access((folder + "/setup").c_str(), F_OK) == 0) {
        const command_result setup = run_command(dir, {"/bin/sh", "-e", folder + "/setup"});
        ASSERT_EQ(setup.exit_status, 0) << folder << "/setup failed:\n" << setup.err;
    }

    const dir_snapshot before = take_snapshot();
    const command_result r = run_command(dir, args);
    EXPECT_FALSE(r.timed_out) << folder << ": the run did not end";
    EXPECT_EQ(r.signal, 0) << folder << ": the run was ended by a signal";
    EXPECT_EQ(r.exit_status, status) << folder << "/status";
    EXPECT_EQ(r.out, text_of(folder + "/stdout")) << folder << "/stdout";
    EXPECT_EQ(r.err, text_of(folder + "/stderr")) << folder << "/stderr";
    const dir_snapshot after = take_snapshot();
    EXPECT_TRUE(after == before) << folder << ": the run changed its directory:\n" << changes(before, after);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCase, ::testing::ValuesIn(every_case()),
                         [](const ::testing::TestParamInfo<cli_case>& param) {
                             std::string name = param.param.command + "_" + param.param.name;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The folder holds the three commands' folders and nothing else, each with
// cases: a path gone wrong must not pass as no case at all.
TEST(CliCases, EveryCommandHasItsCases) {
    std::set<std::string> commands;
    for (const auto& [command, path] : programs) commands.insert(command);
    EXPECT_EQ(list_names(cases_dir), commands) << cases_dir;
    for (const std::string& command : commands) {
        EXPECT_FALSE(list_names(cases_dir + "/" + command).empty()) << cases_dir << "/" << command << " has no case";
    }
}

}  // namespace bankjoin
