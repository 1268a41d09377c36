// Times the text-file channels on a large file.
//   channels_bench read FILE      reads fields until at_eof and prints how many
//   channels_bench write IN OUT   reads IN's lines by plain means and writes them to OUT
//                                 with write_line, in constant memory
// Both print the seconds spent in the channel calls and the peak resident memory.
#include "console/console.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <sys/resource.h>

namespace {

using clock_type = std::chrono::steady_clock;

// Any error ends the run: a benchmark of a failing file means nothing.
void stop_on_error(int number) {
    std::fprintf(stderr, "channels_bench: error %d (%s)\n", number,
                 std::string(console::error_text(number)).c_str());
    std::exit(1);
}

long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reads every field of the file; prints the count.
int run_read(const char* path) {
    auto start = clock_type::now();
    long fields = 0;
    std::string field;
    console::open_file(path, 1, console::file_mode::input);
    for (; !console::at_eof(1); ++fields) console::read_field(1, field);
    console::close_file(1);
    std::printf("fields %ld\nseconds %.6f\nmax_rss_kib %ld\n", fields, seconds_since(start),
                max_rss_kib());
    return 0;
}

// Writes the lines of `in` to `out` with write_line; prints the count. The input is taken in
// blocks by plain reads, so that the whole run, like cp, is one pass in constant memory.
int run_write(const char* in, const char* out) {
    std::FILE* file = std::fopen(in, "rb");
    if (!file) {
        std::fprintf(stderr, "channels_bench: cannot read %s\n", in);
        return 1;
    }
    auto start = clock_type::now();
    console::open_file(out, 1, console::file_mode::output);
    std::vector<char> block(1 << 20);
    std::size_t kept = 0, lines = 0, n;
    while ((n = std::fread(block.data() + kept, 1, block.size() - kept, file)) > 0) {
        std::string_view text(block.data(), kept + n);
        std::size_t at = 0, end;
        while ((end = text.find("\r\n", at)) != std::string_view::npos) {
            console::write_line(1, {text.substr(at, end - at)});
            ++lines;
            at = end + 2;
        }
        kept = text.size() - at;
        std::memmove(block.data(), block.data() + at, kept);
    }
    std::fclose(file);
    console::close_file(1);
    std::printf("lines %zu\nseconds %.6f\nmax_rss_kib %ld\n", lines, seconds_since(start),
                max_rss_kib());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    console::start_console("CHBENCH", console::device_kind::headless);
    console::install_trap(stop_on_error);
    std::string_view mode = argc > 1 ? argv[1] : "";
    if (mode == "read" && argc == 3) return run_read(argv[2]);
    if (mode == "write" && argc == 4) return run_write(argv[2], argv[3]);
    std::fprintf(stderr, "usage: channels_bench read FILE | write IN OUT\n");
    return 2;
}
