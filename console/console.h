// The console layer shared by QUORBIN and TALLYDIR: an 80 x 25 colour text screen with a
// scrolling window, a polled keyboard and line entry, speaker tones, the printer, the command
// interpreter, today's date, numbers as text, and numbered channels on sequential text files.
//
// Every operation either does its work or raises a numbered error (errors.cpp). With a trap
// installed the trap runs inside the failing call, which then returns a neutral result: an open
// leaves the channel closed, a read leaves its target unchanged, an end-of-file test answers
// true, a write or printer line outputs nothing more. With no trap the error ends the program
// with the run-time error report.
//
// The model (screen cells, keyboard buffer, channels) is machine-independent. What it needs of
// the machine goes through the device seam (device.cpp): the headless device for tests
// (headless.cpp) or the real terminal (terminal.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace console {

constexpr int screen_rows = 25;
constexpr int screen_cols = 80;
constexpr int max_channels = 15;      // channel numbers 1 to 15
constexpr int max_entry_length = 255; // input_line refuses more
constexpr int max_command_length = 124;
constexpr int printer_width = 80;
constexpr double ticks_per_second = 18.2;

// ---------------------------------------------------------------------------------------------
// Print lists (print_list.cpp): the items of put_text, write_line and printer_line.

enum class item_kind : std::uint8_t { text, integer, real, tab, zone, picture };

// One item of a print list. A number prints as its number_text and one blank; next_zone
// (a separator) pads to the next 14-column zone; put_tab (screen only) pads to a column; a
// picture item prints format_using of its picture and number, with no blank after it.
struct print_item {
    item_kind kind = item_kind::text;
    std::string_view text;  // the text, or the picture of a picture item
    std::int32_t integer = 0;
    float real = 0;         // the number of a real or picture item
    int column = 0;         // the target of a tab item

    constexpr print_item(std::string_view t) : text(t) {}
    constexpr print_item(const char* t) : text(t) {}
    print_item(const std::string& t) : text(t) {}
    constexpr print_item(int v) : kind(item_kind::integer), integer(v) {}
    constexpr print_item(float v) : kind(item_kind::real), real(v) {}
    constexpr print_item(double v) : kind(item_kind::real), real(static_cast<float>(v)) {}
    constexpr print_item(item_kind k, std::string_view t, float v, int col)
        : kind(k), text(t), real(v), column(col) {}
};

using print_list = std::initializer_list<print_item>;

inline constexpr print_item next_zone{item_kind::zone, {}, 0, 0};

// A screen print-list item: blanks up to the column (see put_text).
constexpr print_item put_tab(int column) { return {item_kind::tab, {}, 0, column}; }

// A print-list item: format_using(picture, number).
constexpr print_item using_picture(std::string_view picture, float number) {
    return {item_kind::picture, picture, number, 0};
}

// The characters an item writes (a number: number_text and a blank). Not for tab and zone.
std::string item_text(const print_item& item);

// Blanks that next_zone writes after `column` printable characters of a line.
int zone_blanks(int column);

// ---------------------------------------------------------------------------------------------
// Numbers as text (numbers.cpp).

// A whole number as it prints: "-" or a blank, then the digits. 12 gives " 12".
std::string number_text(std::int32_t value);

// A single-precision real as it prints: sign place, 7 significant digits, plain or E form.
std::string number_text(float value);

// The picture with its run of "#" (and commas) filled with the number, right-aligned; "%" in
// front when the number needs more positions than the field has.
std::string format_using(std::string_view picture, double number);

// A numeric field as read_number takes it: sign, digits, point, fraction, E or D exponent,
// rounded to single precision. Text that is not a number reads as far as it is one (0 if none).
float parse_number(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Errors and the trap (errors.cpp).

constexpr int err_illegal_function_call = 5;
constexpr int err_out_of_memory = 7;
constexpr int err_device_timeout = 24;
constexpr int err_device_fault = 25;
constexpr int err_out_of_paper = 27;
constexpr int err_bad_file_number = 52;
constexpr int err_file_not_found = 53;
constexpr int err_bad_file_mode = 54;
constexpr int err_file_already_open = 55;
constexpr int err_device_io = 57;
constexpr int err_disk_full = 61;
constexpr int err_input_past_end = 62;
constexpr int err_bad_file_name = 64;
constexpr int err_too_many_files = 67;
constexpr int err_device_unavailable = 68;
constexpr int err_permission_denied = 70;
constexpr int err_disk_not_ready = 71;
constexpr int err_disk_media = 72;
constexpr int err_path_file_access = 75;
constexpr int err_path_not_found = 76;

// The fixed text of an error number; "Unprintable error" for a number not in the table.
std::string_view error_text(int number);

// The handler of every error, called inside the failing operation. Null: no trap.
using error_trap = void (*)(int number);
void install_trap(error_trap trap);

// Reports a failure: runs the trap and returns, or with no trap writes the run-time error
// report and ends the program.
void raise_error(int number, std::source_location where = std::source_location::current());

// How many errors have been raised so far: a step of several reads (one record) stops at the
// first that fails.
long errors_so_far();

// Thrown by end_program and caught by each program's main (and by tests): unwinding to main
// is how a program ends, so that the terminal is always given back.
struct program_ended {
    int status;
};

// Closes every channel and the printer, then ends the program with that exit status.
[[noreturn]] void end_program(int status);

// The ending after an untrapped error or Ctrl+C: channels closed, then, on a console whose input
// and output are not redirected, "Hit any key to return to system" and a key; then the end.
[[noreturn]] void end_program_after_error();

// The error number a failed system call maps to (errno values), for the layer's own files.
int error_from_errno(int error, int fallback);

// ---------------------------------------------------------------------------------------------
// The screen (screen.cpp).

struct cell {
    std::uint8_t ch = ' '; // code-page-437 character; 0 shows as a blank cell
    std::uint8_t attr = 7; // (background mod 8) * 16 + (foreground mod 16), +128 to blink
};

// The attribute of a colour pair.
constexpr std::uint8_t attribute_of(int fg, int bg) {
    return static_cast<std::uint8_t>((bg % 8) * 16 + fg % 16 + (fg >= 16 ? 128 : 0));
}

void set_text_mode();
void cls();
void locate(int row, int col);
void set_color(int fg, int bg);
void put_text(print_list items, bool line_end);
void set_scroll_window(int top, int bottom);

// The cursor moves to column 1 of the next row, scrolling the window from its bottom row (or
// from row 25).
void end_of_line();

// Writes one character at the cursor by the screen rules (pending wrap, then the cell).
void put_char(std::uint8_t ch);

// ---------------------------------------------------------------------------------------------
// The keyboard (keyboard.cpp).

// Scan codes of the extended keys that poll_key returns as code 0 and the scan code.
namespace scan {
constexpr std::uint8_t shift_tab = 15, f1 = 59, f10 = 68, f11 = 133, f12 = 134;
constexpr std::uint8_t home = 71, up = 72, page_up = 73, left = 75, right = 77, end = 79;
constexpr std::uint8_t down = 80, page_down = 81, insert = 82, del = 83;
constexpr std::uint8_t ctrl_left = 115, ctrl_right = 116, ctrl_end = 117, ctrl_page_down = 118;
constexpr std::uint8_t ctrl_home = 119, ctrl_page_up = 132;
} // namespace scan

// One key as the keyboard delivers it: a character (ch != 0), or an extended key (ch == 0 and
// its scan code). Letters are as typed with Caps Lock off; poll_key applies Caps Lock. A letter
// from a terminal that cannot tell Caps Lock from Shift is marked: the terminal's own Caps Lock
// may have turned its case, unseen.
struct key {
    std::uint8_t ch = 0;
    std::uint8_t scan = 0;
    bool case_unknown = false;
};

// Puts a typed key at the end of the keyboard buffer (the device calls it).
void push_key(key k);

// The next key: "" when none waits, one character, or "\0" and the scan code. Never waits.
std::string poll_key();

// The text poll_key gives for a key.
std::string key_text(key k);

// Whether a key that has been taken came in lower case, with Caps Lock forced, from a terminal
// that cannot tell Caps Lock from Shift: typed with Shift, or with the terminal's own Caps Lock.
bool came_inverted(key k);

// Tells the user, once a run, that the terminal's own Caps Lock seems to be on, so that typed
// letters come out in the opposite case. The screen model is left alone.
void tell_caps_lock_on();

// Takes the next key, or nothing; the device is asked for new keys first. Never waits.
std::optional<key> take_key();

// Waits (without spinning) until a key is in the buffer, then takes it.
key wait_key();

// Empties the keyboard buffer.
void flush_keyboard();

// ---------------------------------------------------------------------------------------------
// Line entry (line_entry.cpp).

// Reads one line at the cursor with the editing keys of a PC line entry; Enter ends it.
std::string input_line();

// ---------------------------------------------------------------------------------------------
// The speaker and the clock (speaker.cpp).

// Sounds `frequency` Hz for `ticks` clock ticks after the previous tone has ended, and returns
// while it plays. 0 is a rest; 1 to 36 raise error 5.
void tone(int frequency, float ticks);

// The console bell (the line entry's beep), after any playing tone has ended.
void bell();

// Milliseconds on the console's clock (virtual in the headless console).
double clock_ms();

// Waits until the clock shows `ms`; keys typed meanwhile stay in the buffer.
void wait_until(double ms);

// A wait of `usual` milliseconds that the tests of the whole program may shorten: the whole
// number of milliseconds in the environment variable, when it holds one above 0.
double wait_setting_ms(const char* variable, double usual);

// ---------------------------------------------------------------------------------------------
// Printer, commands and date (printer.cpp, commands.cpp, dates.cpp).

// Writes to the printer on the first parallel port: width 80, CR LF line ends.
void printer_line(print_list items, bool line_end);

// The printer's setting: QUORBIN_PRINTER, or PRINTER.TXT when it is unset.
std::string printer_target();

// How long a printer device or FIFO may take no byte before it has timed out (error 24): 10 s.
double printer_timeout_ms();

// Opens a printer file or device without blocking; a FIFO that no reader has opened yet is
// tried again until one has, at most printer_timeout_ms(). The descriptor, non-blocking, or -1
// with errno (ETIMEDOUT when no reader came). SIGPIPE is ignored from then on.
int open_printer_file(const std::string& path, int flags, int mode = 0644);

// Sends every byte to a printer descriptor, waiting while it takes none at most timeout_ms each
// time (< 0: no limit). False with errno: ETIMEDOUT when it took nothing for that long; EINTR when
// an ending signal came while the program was already ending (otherwise the signal ends it).
// `sent`, when given, is increased by the bytes that went out, all or part.
bool send_to_printer(int fd, const char* bytes, std::size_t count, double timeout_ms,
                     std::size_t* sent = nullptr);

// Closes the printer if it is open (close_all_files calls it); in batch mode the bytes still
// kept are sent first, and a failure to send them is raised. Outside a held printout it also
// ends the print job of a "|command" printer (finish_print_job).
void close_printer();

// A "|command" printer gets one job a printout (print_job.cpp). The printout in hand is held from
// begin_printout to end_printout: the printer may be closed and opened again meanwhile, and the
// commands run meanwhile print into it (handed the job's spool as an inherited descriptor that
// QUORBIN_PRINT_JOB names). Outside a held printout, each opening of the printer up to its close
// is one printout.
constexpr const char* print_job_variable = "QUORBIN_PRINT_JOB";
void begin_printout();
// Closes the printer and ends the job; a command that fails raises error 25 once.
void end_printout();

// Opens the spool of the job for writing: `spool` when it is open (>= 0), else the one handed
// over by the program that started this one (not `own`), else a new one (`own`), kept in
// `spool`. A descriptor of its own, at the end of what the spool holds, or -1 with errno.
int open_print_job(int& spool, bool& own);

// What QUORBIN_PRINT_JOB says to hand a child the spool open on `fd` (a descriptor that the
// child inherits): "descriptor:device:inode"; empty when the descriptor is not open.
std::string print_job_handle(int fd);

// Runs the command (by /bin/sh) with the spool from its start on its input and its output thrown
// away, and waits for it. A spool that holds no byte runs nothing: true. False when the command
// is empty, cannot start, ends with a status other than 0 or is killed: `message` then says why
// (the first line of its standard error, made plain). The spool stays open.
bool run_print_job(const std::string& command, int spool, std::string& message);

// Ends the job of a "|command" printer that is not held: the command runs on its spool when this
// program made it; a failure raises error 25, with printer_failure_note() set while it is raised.
// A program that is ending drops the spool instead.
void finish_print_job();

// While error 25 of a failed printer command is raised: the command's message; else empty.
std::string_view printer_failure_note();

// Bytes that printer_line was given, and bytes that went out (to the device or file, or to the
// job's spool; 0 once a job of this program's own has failed), since the printer was opened.
long long printer_bytes_given();
long long printer_bytes_taken();

// Batch mode, for a program that prints a long listing: bytes are kept and sent a block at a
// time, and a failure shows at the block or at close_printer. Off by default: QUORBIN's own
// lines go out one call at a time.
void printer_batch(bool on);

// Tests: on, printer_line builds each call's bytes on their own, a character at a time, the
// reference that the usual path (appending them where they are kept) is checked against.
void printer_plain_path(bool on);

// Runs the command line through the command interpreter with "/C" and waits for it.
void run_command(std::string_view command_line);

// The interpreter run_command starts: COMSPEC when it is an absolute path to an executable
// file, else the bundled one beside the running program.
std::string interpreter_path();

// Today's date as "MM-DD-YYYY".
std::string today_text();

// The local date and time now as "YYYY-MM-DD HH:MM:SS": on the headless console, its calendar
// and its virtual clock (from midnight), unless it keeps the host's calendar.
std::string now_text();

// ---------------------------------------------------------------------------------------------
// DOS names of data files on the host (host_files.cpp): case, symbolic links, read-only files.

// The entry of its folder that a DOS name stands for.
struct host_file {
    std::string path;       // the name as given, or its one match in another case
    bool ambiguous = false; // no exact match and several in other cases: a bad name (64)
    bool exists = false;    // the entry is there (a symbolic link counts, even a broken one)
    struct ::stat info {};  // its lstat, when it exists
    int error = 0;          // errno of an lstat that failed other than for a missing entry
};

// The exact name when its folder has it, else its one match ignoring case; never raises.
host_file find_host_file(std::string_view name);

// True when the name has no folder: a file of the current directory.
bool is_bare_name(std::string_view name);

// True when the mode bits keep the owner from writing the file, whoever runs the program.
bool is_read_only(const struct ::stat& info);

// Opens a bare name to write it anew (flags with O_CREAT): a symbolic link to a file (or to
// nothing) there is removed and the file created in its place, never written through; a link to
// a device or FIFO fails (ELOOP). The descriptor, or -1 with errno.
int open_in_place_of_link(const char* path, int flags, int mode = 0644);

// ---------------------------------------------------------------------------------------------
// Sequential text files (channels.cpp, field_reader.cpp, field_passes.cpp, line_writer.cpp).

enum class file_mode : std::uint8_t { input, output, append };

void open_file(std::string_view name, int channel, file_mode mode);
// Opens the channel for output on a file that it creates. Anything that already has the name
// (in any case) is left alone: name_taken, nothing raised. Another failure is raised as
// open_file raises it: failed, the channel closed.
enum class create_result : std::uint8_t { created, name_taken, failed };
create_result create_file(std::string_view name, int channel);
// Opens the channel for output as open_file does, but over the file's old bytes: nothing is
// emptied at the open, and what is left of the old bytes is cut off at the close, so the file
// ends the same. For a small file written often: a file system may write back a file emptied
// at its open when it is closed, which costs far more than the write.
void open_file_over(std::string_view name, int channel);
void close_file(int channel);
void close_all_files(); // every channel and the printer
bool at_eof(int channel);
void read_field(int channel, std::string& target); // target unchanged on failure
void read_number(int channel, float& target);      // target unchanged on failure
// Reads fields until one starts with the prefix (true, the field in `field`, the channel just
// past it) or the end (false, `field` unchanged), as at_eof and read_field in turn would; the
// first error raised ends the search with false.
bool skip_to_field_starting_with(int channel, std::string_view prefix, std::string& field);
// Counts the fields left, as at_eof and read_field in turn would read them, and among them the
// marked ones: those whose first `column` characters end in `mark` (0: none is marked). Each
// error is raised as that loop raises it: a field whose read fails is not counted and the count
// goes on from where the channel stands; at the end, or when the test for the end fails (or the
// channel cannot be read: 52, 54), the count ends, the channel left where that loop leaves it.
void count_fields(int channel, std::size_t column, char mark, long& fields, long& marked);
// Writes each field left on the input channel that does not start with the prefix to the output
// channel as a line of its own, as at_eof, read_field and write_line in turn would; the first
// error raised ends the copy.
void copy_fields_without_prefix(int from_channel, int to_channel, std::string_view prefix);
void write_line(int channel, print_list items);
void write_quoted_record(int channel, std::initializer_list<std::string_view> texts);
void sync_file(int channel); // pending lines written and the file made durable (fsync)
// An append channel whose file was cut back under it (a change rolled back): its pending lines
// are dropped and its writing place is found again at the file's end. Nothing for another
// channel; raises the failure of a call.
void restart_append(int channel);

// ---------------------------------------------------------------------------------------------
// The vector instructions of the bulk passes over fields (vector_level.cpp): every level gives
// the same results, plain being the reference.

enum class vector_level : std::uint8_t { plain, sse2, avx2 };
// The level in use: the one QUORBIN_SIMD names (plain, sse2, avx2), else the widest there is;
// never one the processor lacks.
vector_level active_vector_level();
void set_vector_level(vector_level level);           // lowered to the widest the processor has
std::vector<vector_level> vector_levels_available(); // plain first

// ---------------------------------------------------------------------------------------------
// System calls on files and devices (file_io.cpp). Every call the layer makes on a file, the
// printer or a command goes through here, so that a test can make the Nth call fail.

int sys_open(const char* path, int flags, int mode = 0644);
long sys_read(int fd, void* buf, std::size_t count);
long sys_write(int fd, const void* buf, std::size_t count); // loops over short writes
long sys_write_some(int fd, const void* buf, std::size_t count); // one write(2)
int sys_poll(int fd, short events, int timeout_ms);              // fd < 0: a pause of timeout_ms
int sys_close(int fd);
long sys_lseek(int fd, long offset, int whence);
int sys_ftruncate(int fd, long length);
int sys_fsync(int fd);
int sys_flock(int fd, int operation);
int sys_stat(const char* path, struct ::stat* info);
int sys_fstat(int fd, struct ::stat* info);
int sys_lstat(const char* path, struct ::stat* info);
int sys_unlink(const char* path);
int sys_rename(const char* from, const char* to);
// The entry names of a directory, without "." and ".."; -1 with errno when it cannot be read.
int sys_list_directory(const char* path, std::vector<std::string>& names);

// Fault injection: the k-th call from now on (1 = the next) fails with `error` (an errno
// value); with `persist` every later call fails too. k = 0 switches faults off. A failing
// sys_write stores the first half of its bytes before it fails, like a disk that fills up.
void fail_system_call(int k, int error, bool persist = false);

// Starts a program with this one's environment; 0, or the errno of the failure.
int sys_spawn(int& pid, const char* path, char* const argv[]);
// Loads a shared library by its file name (dlopen); nullptr when it cannot be loaded.
void* sys_load_library(const char* name);

// Crash tests: the process kills itself (SIGKILL) at the k-th call through the seam, counted
// from the program's start as system_calls_made() counts.
void kill_at_system_call(long k);

// System calls made through the seam since the program started (tests count steps with it).
long system_calls_made();

// ---------------------------------------------------------------------------------------------
// The screen toolkit (toolkit.cpp).

// One row of a screen table: locate, set_color, put_text of the text (repeated `repeat`
// times when repeat > 1), with a line end unless line_end is false.
struct screen_row {
    int row = 1;
    int col = 1;
    int fg = 7;
    int bg = 0;
    std::string_view text;
    bool line_end = true;
    int repeat = 1;
};

void draw_rows(std::span<const screen_row> rows);
void draw_box(int row, int col, int width, int height, int frame_fg, int frame_bg, int line_style);
void alert_beep();
void force_caps_lock();
void wait_any_key();
// A notice on a cleared screen: a double frame of rows 8 to 16, columns 20 to 61, its rows and a
// note on row 25 (cut to the row's width), the alert beep, then a key.
void show_notice_box(int frame_fg, int frame_bg, std::span<const screen_row> rows,
                     std::string_view note = {});

// Waits for a key of a one-key menu, with Caps Lock forced on before each poll. A letter from a
// terminal that cannot tell Caps Lock from Shift comes back as the one of `letters` it matches
// in either case (one that came in lower case tells that the terminal's Caps Lock seems on); any
// other key as poll_key gives it.
std::string poll_choice(std::string_view letters);
void count_pause(int n);
std::string date_stamp();

// ---------------------------------------------------------------------------------------------
// Code page 437 (cp437.cpp).

// The Unicode character the PC shows for a code (0 shows as a blank).
char32_t cp437_to_unicode(std::uint8_t code);

// The code page 437 byte of a Unicode character, or nothing when it has none.
std::optional<std::uint8_t> unicode_to_cp437(char32_t ch);

void append_utf8(std::string& out, char32_t ch);

// The code-page-437 bytes of UTF-8 text. A character that code page 437 has not, and each byte
// that is not part of a well-formed UTF-8 character, becomes `stand_in`; `missing` is set to how
// many did. Never fails.
std::string utf8_to_cp437(std::string_view utf8, char stand_in, std::size_t& missing);

// ---------------------------------------------------------------------------------------------
// The device seam (device.cpp): what the model needs of the machine.

enum class device_kind : std::uint8_t { headless, terminal };

void device_refresh();          // show what changed on the screen model
void device_collect_keys();     // move keys that have arrived into the keyboard buffer
void device_idle();             // nothing to do: wait a little for input without spinning
double device_clock_ms();       // monotonic milliseconds
void device_sleep_until(double ms);
void device_sound(int frequency, double ticks); // start a tone (0: a rest) and return
void device_bell();
void device_caps_lock_notice(); // a notice outside the screen model (tell_caps_lock_on)
void device_today(int& year, int& month, int& day);
void device_now(int& year, int& month, int& day, int& hour, int& minute, int& second);
void device_release();          // hand the terminal to a command
void device_reclaim();          // take it back; the cursor continues where the command left it
void device_command_settled();  // the model as it stands after a command is taken as shown
void device_write_stdout(std::string_view bytes); // redirected output and reports
void device_flush_stdout(); // sends what is gathered; raises the error of a write that failed
bool device_stdin_redirected();
bool device_stdout_failed(); // a write to standard output has failed

// ---------------------------------------------------------------------------------------------
// The real terminal (terminal.cpp): the screen model drawn on the controlling terminal, keys
// decoded from what the terminal sends.

// False when TERM is unset, empty or "dumb": a terminal that cannot position the cursor.
bool terminal_can_position_cursor();
// Raw mode, wrap off, the screen drawn; false (and nothing changed) when there is no terminal.
bool terminal_start();
void terminal_stop();    // the terminal back in the modes it had; safe to call twice
void terminal_refresh(); // sends the cells that changed and the cursor, in one write
void terminal_collect_keys();  // decodes what has arrived and push_key()s it
// Waits for input, a signal or what is due on the clock, at most max_ms (negative: no limit).
void terminal_wait_input(int max_ms);
void terminal_release(); // normal mode for a command
void terminal_reclaim(); // raw mode again; reads back where the command left the cursor
// After a command, until the program draws a new screen (cls), only the cells the program changes
// are drawn, so what the command wrote stays; this takes the model as it stands as drawn.
void terminal_command_settled();
void terminal_bell();
// Shows for a few seconds, over row 25 or on the row below the screen when the terminal has one,
// that its Caps Lock seems to be on; the row is drawn from the model again afterwards.
void terminal_caps_lock_notice();
// The ending signal (SIGHUP, SIGTERM, SIGINT) that has come, or 0; it stays set while the
// program ends, so that nothing on the way out waits any more.
int terminal_ending_signal();
// Ends the program (end_program) when an ending signal has come and it is not ending already.
// A wait inside an operation calls it, so that a signal need not wait for the next key.
void terminal_end_on_signal();

// What a terminal shows, and the bytes that bring it to the model (terminal_draw.cpp).

enum class colour_depth : std::uint8_t { ansi16, palette256, truecolor };

using cell_grid = std::array<std::array<cell, screen_cols>, screen_rows>;

constexpr char32_t unknown_glyph = 0xFFFFFFFF; // a cell whose contents on the terminal we don't know

struct shown_cell {
    char32_t glyph = unknown_glyph;
    std::uint8_t attr = 0; // without the blink bit: blinking is drawn, not sent
    bool operator==(const shown_cell&) const = default;
};

struct terminal_view {
    std::array<std::array<shown_cell, screen_cols>, screen_rows> cells{}; // what it shows
    int sgr = -1;               // the colours last sent, as an attribute; -1 unknown
    int at_row = 0, at_col = 0; // the terminal's cursor; 0 when unknown
    colour_depth depth = colour_depth::ansi16;
    bool erase_fills = true; // the terminal erases with the current background colour
    bool shortcuts = true;   // false: each changed cell sent the plain way, whole colours and all
};

// Moves the terminal's cursor (1-based) and notes where it is.
void append_move(std::string& out, terminal_view& view, int row, int col);
// The colours of an attribute (blink bit left out), when they are not the ones set already.
void append_sgr(std::string& out, terminal_view& view, std::uint8_t attr);
// Appends what brings the cells that differ from the model (the blinking ones blank when
// blink_on is false) to it, and notes them as shown; skip_row (1-based; 0: none) is left as it
// is. The first bytes appended, when out is empty, hide the cursor.
void append_changed_cells(std::string& out, terminal_view& view, const cell_grid& model,
                          bool blink_on, int skip_row);

// What decode_key (key_decoder.cpp) found at the front of the bytes a terminal sent.
struct decoded_key {
    std::size_t length = 0; // bytes taken; 0: they may begin a longer sequence, wait for more
    bool has_key = false;   // false: an unknown or broken sequence, taken and dropped
    key k;                  // {0, 0}: a typed character with no code-page-437 byte (beep only)
    bool caps_off_form = false; // from a key report: a letter is given as typed with Caps Lock
                                // off, whatever the terminal's own Caps Lock was
    bool caps_lock = false;     // the key report said the terminal's own Caps Lock was on
};

// Decodes one key from the front of `bytes`: text as UTF-8, control bytes, and the escape
// sequences of xterm-like terminals, the Linux console, tmux and screen. With more_may_come
// false (the terminal has been quiet a while) it never waits: a lone ESC is the Esc key and an
// unfinished sequence is dropped, so non-empty bytes always give a length above 0.
decoded_key decode_key(std::string_view bytes, bool more_may_come);

// Whether the bytes, decoded to their end, hold a key that was typed (a character without a
// code-page-437 byte counts; a modifier alone, a release or a terminal's report does not).
bool holds_key(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Sound on the real machine (sound.cpp): the audio device through ALSA, the PC speaker of the
// Linux console, the terminal bell, or a WAV file, as QUORBIN_SOUND chooses.

constexpr int wav_sample_rate = 44100; // S16 mono, for the audio device and the WAV file
constexpr int bell_frequency = 800;    // the console bell where a tone can be played: one tick

enum class sound_mode : std::uint8_t { automatic, off, bell, wav };

struct sound_setting {
    sound_mode mode = sound_mode::automatic;
    std::string wav_path; // wav mode: the file written
};

// QUORBIN_SOUND's value: "auto", "off", "bell" or "wav:PATH" (the words in any case); null,
// an empty path or anything else is auto.
sound_setting parse_sound_setting(const char* value);

enum class sound_output : std::uint8_t { none, audio_device, pc_speaker, terminal_bell, wav_file };

// Opens where sounds go: auto tries the audio device, then the Linux console's speaker, then
// the terminal bell; a WAV file that cannot be created leaves no output. Stops any earlier one.
void sound_start(const sound_setting& setting);
sound_output sound_output_in_use();
// Whether the audio device can be reached: this build has it (ALSA's headers were found when it
// was built) and libasound.so.2 loads on this system.
bool audio_device_built_in();

// Starts a tone (0: a rest) and returns while it sounds; the first call reads QUORBIN_SOUND.
void sound_play(int frequency, double ticks);
// The console bell: one BEL on the terminal, or a tick of bell_frequency where tones play.
void sound_bell();
// Keeps the audio device fed and ends a speaker tone that has run out; never waits.
void sound_poll();
// Silence, the WAV file complete, the devices closed. Safe to call twice.
void sound_stop();

// Samples a tone of `ticks` takes at wav_sample_rate: round(ticks * 44100 / 18.2).
std::int64_t tone_samples(double ticks);

// What the terminal-bell output remembers of the tones before, for tone_rings_bell.
struct bell_rule {
    double tone_end_ms = -1e9;  // when the last sounding tone ends; a rest clears it
    double last_ring_ms = -1e9; // when a tone last rang the bell
};

// Whether a tone starting at now_ms rings the terminal bell: a beep is a run of tones played
// back to back, and rings once, at its second tone; a lone tone, or tones parted by a rest or
// a pause, ring nothing. A run that goes on rings again once an alert beep's length has passed.
bool tone_rings_bell(bell_rule& rule, int frequency, double ticks, double now_ms);

// ---------------------------------------------------------------------------------------------
// State of the layer (state.cpp). One per program; reset with reset_console().

// One numbered channel on a file. Lines end in CR LF, so a disk-file line always starts at
// column 0 and the channel keeps no column of its own.
struct channel {
    file_mode mode = file_mode::input;
    bool open = false;
    int fd = -1;
    std::string name;               // the file opened: the name given, or its match in case
    std::uint64_t dev = 0, ino = 0; // identity of the file, for the error-55 rule
    std::unique_ptr<char[]> buffer; // 64 KiB: read-ahead (input) or pending whole lines
    std::size_t begin = 0, end = 0; // input: unread bytes [begin, end); output: pending [0, end)
    bool ended = false;             // input: the physical end or a byte 26 was met, for good
    std::int64_t file_pos = 0;      // output: length of the whole lines the file holds
    bool stale_tail = false;        // output: bytes after file_pos (a byte 26 and what follows
                                    // it, a torn write) to cut off before the next write
    bool cut_at_close = false;      // output (open_file_over): old bytes after file_pos are cut
                                    // off at the close
    std::string_view missing_end;   // append: what the file's last line lacks of its CR LF
                                    // ("\r\n", "\n" after a lone CR, or ""; a torn write that
                                    // could not be cut, a file cut short); the next write adds it
    std::string scratch;            // a field that crosses the buffer; the line being built
};

struct speaker_state {
    double tone_end_ms = 0; // when the tone playing now ends
};

struct printer_state {
    bool open = false;
    int fd = -1;      // the printer file, or the spool of the printer command's job
    bool job = false; // fd is a job's spool: written with no timeout
    int column = 0;   // printable characters since the last CR LF
    bool batch = false;  // printer_batch: bytes kept in `pending` until a block is full
    std::string pending; // batch mode: bytes not sent yet
    std::string unbatched; // outside batch mode: the bytes of the call being sent
};

// The printout in hand and the job of a "|command" printer (print_job.cpp).
struct printout_state {
    bool held = false;     // between begin_printout and end_printout
    int spool = -1;        // the job's spool (a file without a name), open from the first byte
                           // for a "|command" printer, or from the first command run
    bool own = false;      // this program made the spool and runs the command at the end
    std::string note;      // a failed command's message, while its error 25 is raised
    long long given = 0;   // printer_bytes_given, since the printer was opened
    long long taken = 0;   // printer_bytes_taken, the same
};

struct console_state {
    device_kind device = device_kind::headless;
    std::string program_name = "QUORBIN"; // module name in the run-time error report

    // screen
    std::array<std::array<cell, screen_cols>, screen_rows> cells{};
    int cursor_row = 1;   // 1-25
    int cursor_col = 1;   // 1-81; 81 is the pending-wrap state
    int fg = 7, bg = 0;   // colours for what is written next
    std::uint8_t attr = 7;
    int window_top = 1, window_bottom = 24;
    bool redirected = false; // standard output is not the console (decided at start)
    int out_column = 1;      // redirected output: the column of the next character
    bool cursor_visible = true;
    long screens_cleared = 0; // cls calls since the start: each begins a new screen

    // keyboard
    std::deque<key> keys;   // the keyboard buffer
    bool caps_lock = false; // set by force_caps_lock, never cleared
    bool caps_lock_told = false; // tell_caps_lock_on has told the user

    speaker_state speaker;
    printer_state printer;
    printout_state printout;
    std::array<channel, max_channels + 1> channels{}; // index 0 unused
    error_trap trap = nullptr;
    long errors_raised = 0; // errors raised since the start, trapped or not
    bool ending = false;    // the program is ending: an untrapped error reports nothing more
    int last_command_status = -1; // exit status of the last command run (-1: none ran)
};

extern console_state g;

// Closes what is open and puts the layer back in its start state on the given device.
void reset_console(device_kind device);

// Program start: the output mode is decided, the window set to 1-24, colours 7 on 0.
void start_console(std::string_view program_name, device_kind device);

// ---------------------------------------------------------------------------------------------
// The headless console (headless.cpp), for tests: scripted keys, a virtual clock, the screen
// read back, the tones and bells recorded, the printer and standard output captured.

struct sound_event {
    int frequency = 0;   // 0: a rest
    double ticks = 0;
    double start_ms = 0; // on the virtual clock
    bool is_bell = false;
};

struct scripted_key {
    key k;
    double at_ms = 0; // typed when the virtual clock reaches this
};

struct headless_state {
    double clock_ms = 0;
    std::deque<scripted_key> script;
    std::vector<sound_event> sounds;
    bool capture_printer = true;   // printer bytes go to `printer`, not to the printer file
    std::string printer;           // what the printer got
    bool printer_unavailable = false; // the printer cannot be opened (error 68)
    std::string stdout_bytes;      // what redirected output and reports wrote
    bool stdin_redirected = false;
    bool stdout_redirected = false;
    int year = 1990, month = 3, day = 7;
    bool host_calendar = false; // the date and time are the host's (the command line's programs)
    double idle_limit_ms = 600000; // idle with an empty script this long ends the program
    double idle_ms = 0;            // how long the program has idled with an empty script
    std::vector<std::string> commands; // command lines given to run_command
    int caps_lock_notices = 0;         // notices that the terminal's Caps Lock seems on
};

extern headless_state headless;

// Status with which a headless program ends when it waits for a key that the script lacks.
constexpr int script_exhausted = 250;

void start_headless(); // reset_console(headless) and headless = {}

// Types each byte of the text as one key, at once (or when the clock reaches at_ms).
void type_keys(std::string_view text, double at_ms = 0);
void type_key(key k, double at_ms = 0);

// A row of the screen: its 80 characters as code-page-437 bytes, or as UTF-8 glyphs.
std::string screen_text(int row);
std::string screen_utf8(int row);

// The attribute of one cell.
std::uint8_t cell_attr(int row, int col);

} // namespace console
