// SPDX-License-Identifier: MIT
#include <bankjoin/tool/messages.h>

#include <bankjoin/base/quoted_name.h>
#include <bankjoin/files/cleanup.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cxxabi.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <typeinfo>

namespace bankjoin {

namespace {

// Keeps what goes wrong on standard output and turns it, or a lack of memory, into one message and
// an exit status. Printing and flushing record the first error in shared variables, so a later one
// does not replace the real cause; finish_standard_output reads them last, as it closes the
// stream. The terminate handler works only once installed, and names the file that
// set_current_file stored beforehand.
int stdout_error = 0;  // errno of the first failed write to standard output
// Lets a failing fclose be ignored at exit when nothing was printed, as for a silent command
// started with standard output closed.
bool stdout_used = false;
bool stdout_error_said = false;  // by flush_checked

const char* const stdout_write_error = "write error on standard output: ";

// The errno a failed write to standard output is told by.
int stdout_errno(int error) { return is_closed_at_start(STDOUT_FILENO) ? EBADF : error; }

// Quoted when it is set, as the handler must not need memory.
std::string current_file;

std::terminate_handler default_terminate = nullptr;

// Built without exceptions, the code cannot catch the std::bad_alloc that a
// container throws when memory runs out; it ends here instead. Allocations
// made with new (std::nothrow) return null and are reported where they are
// made, with their file.
void on_terminate() {
    // Null when terminate was reached with no exception being handled. The typeid comparison
    // matches exact types, so std::bad_array_new_length is listed although it derives from
    // std::bad_alloc.
    const std::type_info* what = abi::__cxa_current_exception_type();
    if (!what || (*what != typeid(std::bad_alloc) && *what != typeid(std::bad_array_new_length))) {
        if (default_terminate) default_terminate();
        std::abort();
    }
    remove_all_tracked();
    std::fflush(stdout);
    if (current_file.empty()) {
        std::fprintf(stderr, "%s: %s\n", command_name(), std::strerror(ENOMEM));
    } else {
        std::fprintf(stderr, "%s: %s: %s\n", command_name(), current_file.c_str(), std::strerror(ENOMEM));
    }
    // Runs no static destructors or atexit handlers and need not flush stdio, which is why
    // standard output is flushed above.
    std::_Exit(1);
}

}  // namespace

void report(const char* file, const std::string& reason) {
    std::fflush(stdout);
    if (file) {
        std::fprintf(stderr, "%s: %s: %s\n", command_name(), quoted_name(file).c_str(), reason.c_str());
    } else {
        std::fprintf(stderr, "%s: %s\n", command_name(), reason.c_str());
    }
}

void report(const failure& why, const char* file) { report(why.file ? why.file->c_str() : file, why.reason); }

void warn(const char* file, const std::string& text) {
    std::fflush(stdout);
    if (file && *file) {
        std::fprintf(stderr, "%s: %s: warning: %s\n", command_name(), quoted_name(file).c_str(), text.c_str());
    } else {
        std::fprintf(stderr, "%s: warning: %s\n", command_name(), text.c_str());
    }
}

std::string quoted_argument(std::string_view argument) {
    if (is_printable_name(argument)) {
        std::string quoted;
        quoted.reserve(argument.size() + 2);
        quoted += '\'';
        quoted.append(argument.data(), argument.size());
        quoted += '\'';
        return quoted;
    }
    return quoted_name(argument);
}

void print_to(std::FILE* stream, std::string_view text) {
    const bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (stream != stdout) return;
    stdout_used = stdout_used || !text.empty();
    // Zero means no failure so far, so a failed write that left errno at 0 is kept as EIO.
    if (!written && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
}

status flush_checked(std::FILE* stream) {
    if (stream != stdout) {
        std::fflush(stream);
        return done();
    }
    if (std::fflush(stdout) != 0 && stdout_error == 0) stdout_error = errno != 0 ? errno : EIO;
    // Catches a write that failed without passing through print_to; errno may be unrelated by now,
    // so EIO stands in.
    if (stdout_error == 0 && std::ferror(stdout)) stdout_error = EIO;
    // After a failure has been returned once, later calls return done, so the caller must act on
    // the first.
    if (stdout_error == 0 || stdout_error_said) return done();
    stdout_error_said = true;
    return fail(stdout_write_error + std::string(std::strerror(stdout_errno(stdout_error))));
}

// Compares device and inode, so another path or a symbolic link to the same file matches. A name
// that cannot be looked up gives false.
bool is_standard_output(const char* name) {
    struct stat named, out;
    return stat(name, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
           named.st_ino == out.st_ino;
}

int finish_standard_output(int exit_status, const std::string& written) {
    int error = stdout_error;
    if (std::fflush(stdout) != 0 && error == 0) error = errno;
    if (std::ferror(stdout) && error == 0) error = EIO;
    // The fclose stands first in the condition so that the stream is closed even when an error is
    // already known.
    if (std::fclose(stdout) != 0 && error == 0 && stdout_used) error = errno;
    if (error == 0) return exit_status;
    // A failure flush_checked has returned is not printed again, but still reaches the exit status
    // below.
    if (!stdout_error_said) {
        const std::string note = written.empty() ? std::string() : " (" + written + ")";
        std::fprintf(stderr, "%s: %s%s%s\n", command_name(), stdout_write_error, std::strerror(stdout_errno(error)),
                     note.c_str());
    }
    // A status of 0 becomes 1, while an earlier 2 stays 2.
    return exit_status == 0 ? 1 : exit_status;
}

// Call once: a second call would save on_terminate as its own fallback.
void install_out_of_memory_handler() { default_terminate = std::set_terminate(on_terminate); }

void set_current_file(const char* file) { current_file = file ? quoted_name(file) : std::string(); }

}  // namespace bankjoin
