// SPDX-License-Identifier: MIT
#include <bankjoin/files/input_files.h>

#include <bankjoin/base/quoted_name.h>

#include <string>
#include <vector>

namespace bankjoin {

namespace {

// Both note_input overloads fill one list through record, and check_not_an_input scans it, so an
// input must be noted before outputs are checked.
struct input_file {
    dev_t dev;
    ino_t ino;
    std::string name;
};

std::vector<input_file> inputs;

// A file noted again keeps its first name: after a and then its hard link b, a refusal names a.
void record(const struct stat& st, const char* name) {
    for (const input_file& known : inputs) {
        if (known.dev == st.st_dev && known.ino == st.st_ino) return;
    }
    inputs.push_back({st.st_dev, st.st_ino, name});
}

}  // namespace

void note_input(const char* name) {
    struct stat st;
    if (stat(name, &st) == 0) record(st, name);
}

void note_input(int fd, const char* name) {
    struct stat st;
    // The descriptor identifies the file actually open, even if the name now leads to another.
    if (fstat(fd, &st) == 0) record(st, name);
}

status check_not_an_input(const struct stat& st) {
    for (const input_file& known : inputs) {
        if (known.dev == st.st_dev && known.ino == st.st_ino) {
            return fail("is the same file as the input " + quoted_name(known.name));
        }
    }
    return done();
}

}  // namespace bankjoin
