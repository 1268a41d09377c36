// The interpreter's messages: one line each, ended by CR LF, written at once so that they stand
// in order with what the programs it runs write to the same place.
#include "interpreter/interpreter.h"

#include <cerrno>
#include <unistd.h>

namespace interpreter {

void say(int fd, std::string_view text) {
    std::string line(text);
    line += "\r\n";
    std::size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

} // namespace interpreter
