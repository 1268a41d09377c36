// read_field and read_number on arbitrary file bytes: the channel reads every field until the
// end without crashing, each read moves on (so the loop ends), and no field is longer than the
// file. The first byte chooses, bit by bit, which reads are number reads.
#include "fuzz_support.h"

#include <cstdint>

using namespace fuzz_support;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_work_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t choice = data[0];
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    write_input(bytes);
    console::start_headless();
    trapped.clear();
    console::install_trap(record_error);
    console::open_file(input_path, 1, console::file_mode::input);
    require(trapped.empty(), "the input file opens");
    std::size_t reads = 0, field_bytes = 0;
    while (!console::at_eof(1)) {
        require(reads <= bytes.size(), "each read takes at least one byte");
        if (choice >> (reads % 8) & 1) {
            float number = -12345.0f;
            console::read_number(1, number);
        } else {
            std::string field = "unchanged";
            long before = console::errors_so_far();
            console::read_field(1, field);
            if (console::errors_so_far() == before) field_bytes += field.size();
        }
        ++reads;
    }
    require(field_bytes <= bytes.size(), "fields hold no more than the file");
    // Past the end a read fails with "Input past end" and leaves its target alone.
    trapped.clear();
    std::string field = "unchanged";
    console::read_field(1, field);
    require(field == "unchanged" && trapped.size() == 1 && trapped[0] == console::err_input_past_end,
            "a read past the end raises error 62 and changes nothing");
    console::close_file(1);
    console::reset_console(console::device_kind::headless);
    return 0;
}
