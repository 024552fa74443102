// SPDX-License-Identifier: MIT
// write_all against a write() that is cut short. This executable is linked
// with -Wl,--wrap=write, so that every call of write() in it, the library's
// included, goes through __wrap_write below; on the one descriptor a test
// picks, each call writes at most a few bytes, and every third is
// interrupted before it writes anything.
#include <bankjoin/files/whole_file.h>
#include <tests/support/temp_dir_fixture.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <vector>

namespace bankjoin {

extern "C" ssize_t __real_write(int fd, const void* data, std::size_t length);

namespace {

int cut_short_fd = -1;  // the descriptor whose writes are cut short
int calls = 0;

}  // namespace

extern "C" ssize_t __wrap_write(int fd, const void* data, std::size_t length) {
    if (fd != cut_short_fd) return __real_write(fd, data, length);
    ++calls;
    if (calls % 3 == 0) {
        errno = EINTR;
        return -1;
    }
    return __real_write(fd, data, std::min<std::size_t>(length, 1 + static_cast<std::size_t>(calls % 7)));
}

namespace {

class WriteAll : public TempDir {
protected:
    void TearDown() override {
        cut_short_fd = -1;
        TempDir::TearDown();
    }
};

}  // namespace

TEST_F(WriteAll, WritesEveryByteThroughShortAndInterruptedWrites) {
    std::vector<std::uint8_t> block(10000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 131 + 7);
    const int fd = open(path("f").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    cut_short_fd = fd;
    calls = 0;
    const status written = write_all(fd, block.data(), block.size());
    cut_short_fd = -1;
    close(fd);
    EXPECT_TRUE(written.ok()) << written.reason();
    EXPECT_GT(calls, 2000) << "the writes were not cut short";
    EXPECT_EQ(read("f"), block);
}

TEST_F(WriteAll, StopsAtAnErrorThatIsNotAnInterrupt) {
    write("f", {1, 2, 3});
    const int fd = open(path("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::uint8_t byte = 9;
    const status written = write_all(fd, &byte, 1);
    close(fd);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error.code, EBADF);
    EXPECT_EQ(read("f"), (file_bytes{1, 2, 3}));
}

}  // namespace bankjoin
