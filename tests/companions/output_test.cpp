// The companions' standard output: whatever the mix of pieces, lines and flushes, the bytes
// written are the pieces in order, each line followed by CR LF.
#include "companions/companions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

using namespace companions;

namespace {

std::string read_all(int fd) {
    std::string bytes;
    char block[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, block, sizeof block)) > 0;) bytes.append(block, static_cast<std::size_t>(n));
    return bytes;
}

// Lengths about the edges of the output's buffer (64 KiB) and far past them, among short ones.
TEST(output, pieces_and_lines_come_out_whole_and_in_order) {
    std::mt19937 random(17);
    const std::size_t lengths[] = {0, 1, 2, 30, 200, 65533, 65534, 65535, 65536, 65537, 200000};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        char path[] = "/tmp/quorbin-output-XXXXXX";
        int fd = ::mkstemp(path);
        ASSERT_GE(fd, 0);
        ::unlink(path);
        output out;
        out.fd = fd;
        std::string expected;
        for (int k = 0; k < 60; ++k) {
            std::size_t n = random() % 4 == 0 ? lengths[random() % std::size(lengths)] : random() % 80;
            std::string text(n, static_cast<char>('a' + k % 26));
            switch (random() % 5) {
            case 0: out_write(out, text); expected += text; break;
            case 1: out_flush(out); break;
            default: out_line(out, text); expected += text + "\r\n"; break;
            }
        }
        out_flush(out);
        EXPECT_FALSE(out.failed);
        std::string written = read_all(fd);
        ::close(fd);
        ASSERT_EQ(written.size(), expected.size());
        EXPECT_TRUE(written == expected);
    }
}

} // namespace
