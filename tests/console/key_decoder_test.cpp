// Keys from terminal bytes: characters, control bytes, the escape sequences of the usual
// terminals with their modifiers, Alt with a key, key reports with the real Shift and Caps Lock,
// and sequences that are unfinished or unknown; and the terminal's keyboard protocol handshake.
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace console;

namespace {

// The bytes with ESC and other unprintable bytes spelled out, for the trace.
std::string shown(std::string_view bytes) {
    std::string out;
    for (unsigned char b : bytes) {
        if (b == 27) out += "\\e";
        else if (b < 32 || b >= 127) out += "\\x" + std::to_string(b);
        else out += static_cast<char>(b);
    }
    return out;
}

struct decode_case {
    std::string_view bytes;
    std::size_t length; // bytes taken
    int ch;             // -1: dropped, no key
    int scan;
};

void check(const decode_case& c, bool more_may_come) {
    SCOPED_TRACE(shown(c.bytes) + (more_may_come ? " (more may come)" : ""));
    decoded_key d = decode_key(c.bytes, more_may_come);
    EXPECT_EQ(d.length, c.length);
    EXPECT_EQ(d.has_key, c.ch >= 0);
    if (c.ch >= 0 && d.has_key) {
        EXPECT_EQ(d.k.ch, c.ch);
        EXPECT_EQ(d.k.scan, c.scan);
    }
}

} // namespace

TEST(key_decoder, characters_and_control_bytes) {
    const decode_case cases[] = {
        {"a", 1, 'a', 0},    {"ab", 1, 'a', 0},    {"\r", 1, 13, 0},    {"\t", 1, 9, 0},
        {"\x7f", 1, 8, 0},   {"\b", 1, 8, 0},      {"\x01", 1, 1, 0},   {"\x1a", 1, 26, 0},
        {"\x1b", 1, 27, 0},  {"\xc3\xa9", 2, 130, 0}, // é
        {"\xe2\x95\x94", 3, 201, 0},                   // ╔
        {"\xe2\x82\xac", 3, 0, 0},                     // € has no byte: beep only
        {"\xf0\x9f\x98\x80", 4, 0, 0},                 // an emoji likewise
        {std::string_view("\0", 1), 1, -1, 0},         // Ctrl+Space
        {"\xff", 1, -1, 0},  {"\x80x", 1, -1, 0},  {"\xc3(", 1, -1, 0}, // broken UTF-8
        {"\xc0\x80", 1, -1, 0}, {"\xe0\x80\x80", 3, -1, 0},             // overlong forms
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, cursor_and_editing_keys_of_each_terminal) {
    const decode_case cases[] = {
        {"\x1b[A", 3, 0, 72},   {"\x1b[B", 3, 0, 80},   {"\x1b[C", 3, 0, 77},
        {"\x1b[D", 3, 0, 75},   {"\x1bOA", 3, 0, 72},   {"\x1bOD", 3, 0, 75},
        {"\x1b[H", 3, 0, 71},   {"\x1b[F", 3, 0, 79},   {"\x1bOH", 3, 0, 71},
        {"\x1bOF", 3, 0, 79},   {"\x1b[1~", 4, 0, 71},  {"\x1b[4~", 4, 0, 79},
        {"\x1b[7~", 4, 0, 71},  {"\x1b[8~", 4, 0, 79},  {"\x1b[2~", 4, 0, 82},
        {"\x1b[3~", 4, 0, 83},  {"\x1b[5~", 4, 0, 73},  {"\x1b[6~", 4, 0, 81},
        {"\x1b[Z", 3, 0, 15},   {"\x1b[Ax", 3, 0, 72},  {"\x1bOM", 3, 13, 0},
        {"\x1bOq", 3, '1', 0},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, function_keys_in_every_form) {
    const decode_case cases[] = {
        {"\x1bOP", 3, 0, 59},    {"\x1bOS", 3, 0, 62},    {"\x1b[[A", 4, 0, 59},
        {"\x1b[[E", 4, 0, 63},   {"\x1b[11~", 5, 0, 59},  {"\x1b[14~", 5, 0, 62},
        {"\x1b[15~", 5, 0, 63},  {"\x1b[17~", 5, 0, 64},  {"\x1b[21~", 5, 0, 68},
        {"\x1b[23~", 5, 0, 133}, {"\x1b[24~", 5, 0, 134},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, modifiers_give_the_pc_scan_codes) {
    const decode_case cases[] = {
        // Shift, Ctrl and Alt with function keys
        {"\x1b[1;2P", 6, 0, 84},    {"\x1bO2P", 4, 0, 84},      {"\x1b[1;2R", 6, 0, 86},
        {"\x1b[21;2~", 7, 0, 93},   {"\x1b[25~", 5, 0, 86},     {"\x1b[34~", 5, 0, 93},
        {"\x1b[1;5P", 6, 0, 94},    {"\x1b[15;5~", 7, 0, 98},   {"\x1b[21;5~", 7, 0, 103},
        {"\x1b[1;3P", 6, 0, 104},   {"\x1b[1;3S", 6, 0, 107},   {"\x1b[21;3~", 7, 0, 113},
        {"\x1b[23;2~", 7, 0, 135},  {"\x1b[24;2~", 7, 0, 136},  {"\x1b[23;5~", 7, 0, 137},
        {"\x1b[24;5~", 7, 0, 138},  {"\x1b[23;3~", 7, 0, 139},  {"\x1b[24;3~", 7, 0, 140},
        // Ctrl with cursor keys
        {"\x1b[1;5D", 6, 0, 115},   {"\x1b[1;5C", 6, 0, 116},   {"\x1b[1;5F", 6, 0, 117},
        {"\x1b[6;5~", 6, 0, 118},   {"\x1b[1;5H", 6, 0, 119},   {"\x1b[5;5~", 6, 0, 132},
        {"\x1b[1;5A", 6, 0, 141},   {"\x1b[1;5B", 6, 0, 145},   {"\x1bOd", 3, 0, 115},
        // Alt with cursor keys, also as ESC before the plain sequence; Alt wins over Ctrl
        {"\x1b[1;3A", 6, 0, 152},   {"\x1b\x1b[A", 4, 0, 152},  {"\x1b[1;7A", 6, 0, 152},
        {"\x1b[3;3~", 6, 0, 163},   {"\x1b\x1bOP", 4, 0, 104},
        // Shift alone does not change a cursor key; Ctrl+Shift is Ctrl
        {"\x1b[1;2A", 6, 0, 72},    {"\x1b[1;6C", 6, 0, 116},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, alt_with_letters_and_digits) {
    const decode_case cases[] = {
        {"\x1bq", 2, 0, 16}, {"\x1bp", 2, 0, 25},  {"\x1b" "a", 2, 0, 30}, {"\x1bl", 2, 0, 38},
        {"\x1bz", 2, 0, 44}, {"\x1bm", 2, 0, 50},  {"\x1bX", 2, 0, 45},    {"\x1b" "1", 2, 0, 120},
        {"\x1b" "9", 2, 0, 128}, {"\x1b" "0", 2, 0, 129}, {"\x1b-", 2, 0, 130}, {"\x1b=", 2, 0, 131},
        {"\x1bO", 2, 0, 24},   // the SS3 opening alone is Alt+O
        {"\x1b\r", 1, 27, 0},  // Esc, then Enter on its own
        {"\x1b\x1b", 1, 27, 0},
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, key_reports_give_the_keys_of_the_legacy_forms) {
    // code[:shifted[:us]] ; 1 + mods (Shift 1, Alt 2, Ctrl 4, Super 8, Caps Lock 64, Num Lock
    // 128) [:event] ; text
    const decode_case cases[] = {
        // letters: Shift alone decides the case, the terminal's Caps Lock and its text do not
        {"\x1b[97u", 5, 'a', 0},           {"\x1b[97;2u", 7, 'A', 0},
        {"\x1b[97:65;2u", 10, 'A', 0},     {"\x1b[97;65u", 8, 'a', 0},
        {"\x1b[97;66u", 8, 'A', 0},        {"\x1b[97;65;65u", 11, 'a', 0},
        {"\x1b[97:65;66;97u", 14, 'A', 0}, {"\x1b[97;1:2u", 9, 'a', 0}, // a repeat
        // other characters: the shifted key, or the text when it is neither form (AltGr)
        {"\x1b[49:33;2;33u", 13, '!', 0},  {"\x1b[49;65;49u", 11, '1', 0},
        {"\x1b[113;;64u", 10, '@', 0},     {"\x1b[233:201;65;201u", 17, 130, 0}, // é
        {"\x1b[1092::97u", 11, 0, 0},      // a Cyrillic letter has no byte: beep only
        // Ctrl with a letter, by its place on a US layout where the terminal tells it
        {"\x1b[97;5u", 7, 1, 0},           {"\x1b[122;5u", 8, 26, 0},
        {"\x1b[97;6u", 7, 1, 0},           {"\x1b[99;69u", 8, 3, 0},
        {"\x1b[91;5u", 7, 27, 0},          {"\x1b[1092::97;5u", 13, 1, 0},
        {"\x1b[49;5u", 7, '1', 0},         // no control code: the key itself
        // Alt with a letter or digit: the PC's Alt scan codes; Alt wins over Ctrl
        {"\x1b[97;3u", 7, 0, 30},          {"\x1b[49;3u", 7, 0, 120},
        {"\x1b[120;67u", 9, 0, 45},        {"\x1b[97;7u", 7, 0, 30},
        {"\x1b[97;9u", 7, 0, 30},          {"\x1b\x1b[97u", 6, 0, 30},
        {"\x1b[1092::97;3u", 13, 0, 30},   {"\x1b[44;3u", 7, -1, 0},
        // Enter, Tab, Backspace and Esc
        {"\x1b[13u", 5, 13, 0},            {"\x1b[13;5u", 7, 13, 0},
        {"\x1b[9u", 4, 9, 0},              {"\x1b[9;2u", 6, 0, 15},
        {"\x1b[9;66u", 7, 0, 15},          {"\x1b[127u", 6, 8, 0},
        {"\x1b[127;5u", 8, 8, 0},          {"\x1b[27u", 5, 27, 0},
        {"\x1b[27;65u", 8, 27, 0},         {"\x1b[13;3u", 7, -1, 0},
        {"\x1b[27;3u", 7, -1, 0},
        // function and cursor keys with the lock bits set
        {"\x1b[1;65A", 7, 0, 72},          {"\x1b[1;129D", 8, 0, 75},
        {"\x1b[13~", 5, 0, 61},            {"\x1b[13;2~", 7, 0, 86},
        {"\x1b[1;69P", 7, 0, 94},          {"\x1b[24;131~", 9, 0, 140},
        // the keypad: digits with Num Lock (or typed text), else the keys printed under them
        {"\x1b[57400;129u", 12, '1', 0},   {"\x1b[57400;;49u", 12, '1', 0},
        {"\x1b[57400u", 8, 0, 79},         {"\x1b[57409u", 8, 0, 83},
        {"\x1b[57404u", 8, -1, 0},         {"\x1b[57414u", 8, 13, 0},
        {"\x1b[57411;129u", 12, '*', 0},   {"\x1b[57417;5u", 10, 0, 115},
        // xterm's form of the same reports
        {"\x1b[27;5;97~", 10, 1, 0},       {"\x1b[27;3;97~", 10, 0, 30},
        {"\x1b[27;5;13~", 10, 13, 0},      {"\x1b[28;5;97~", 10, -1, 0},
        // keys that give nothing: modifiers, Caps Lock itself, releases, broken reports
        {"\x1b[57441;2u", 10, -1, 0},      {"\x1b[57358;65u", 11, -1, 0},
        {"\x1b[97;1:3u", 9, -1, 0},        {"\x1b[u", 3, -1, 0},
        {"\x1b[97;0u", 7, -1, 0},          {"\x1b[97;2;97;1u", 12, -1, 0},
        {"\x1b[1114112u", 10, -1, 0},      {"\x1b[?29u", 6, -1, 0}, // the protocol's answer
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, a_reported_letter_tells_the_terminals_caps_lock) {
    struct caps_case {
        std::string_view bytes;
        bool caps_off_form, caps_lock;
    };
    const caps_case cases[] = {
        {"\x1b[97;65u", true, true}, {"\x1b[97;66u", true, true}, {"\x1b[97u", true, false},
        {"\x1b[97;2u", true, false}, {"a", false, false},         {"A", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(shown(c.bytes));
        decoded_key d = decode_key(c.bytes, false);
        EXPECT_EQ(d.caps_off_form, c.caps_off_form);
        EXPECT_EQ(d.caps_lock, c.caps_lock);
    }
}

TEST(key_decoder, unknown_sequences_are_dropped_whole) {
    const decode_case cases[] = {
        {"\x1b[99~", 5, -1, 0},
        {"\x1b[?5;12R", 8, -1, 0},  // the cursor report asked for by the terminal itself
        {"\x1b[5;12R", 7, -1, 0},   // a plain cursor report is not Shift+F3
        {"\x1b[<0;3;4M", 9, -1, 0},  // a mouse report
        {"\x1b[I", 3, -1, 0},       // focus in
        {"\x1b[E", 3, -1, 0},       // keypad 5
        {"\x1b[1;0A", 6, -1, 0},
        {"\x1b[[Z", 4, -1, 0},
        {"\x1b[1\x1b[A", 3, -1, 0}, // broken off: the second ESC starts the next key
    };
    for (const auto& c : cases) check(c, false);
}

TEST(key_decoder, unfinished_sequences_wait_while_more_may_come) {
    const decode_case waiting[] = {
        {"\x1b", 0, -1, 0},        {"\x1b[", 0, -1, 0},     {"\x1b[1;5", 0, -1, 0},
        {"\x1b[[", 0, -1, 0},      {"\x1bO", 0, -1, 0},     {"\x1b\x1b", 0, -1, 0},
        {"\x1b\x1b[", 0, -1, 0},   {"\xe2\x95", 0, -1, 0},  {"\xf0\x9f\x98", 0, -1, 0},
    };
    for (const auto& c : waiting) check(c, true);
    const decode_case given_up[] = {
        {"\x1b[1;5", 5, -1, 0}, {"\x1b[[", 3, -1, 0}, {"\x1b\x1b[", 3, -1, 0},
        {"\xe2\x95", 2, -1, 0},
    };
    for (const auto& c : given_up) check(c, false);
    // a run of parameter bytes with no end is not waited for
    std::string endless = "\x1b[" + std::string(40, '1');
    check({endless, 32, -1, 0}, true);
}

TEST(key_decoder, a_sequence_read_in_pieces_gives_one_key_at_its_last_byte) {
    for (std::string_view whole :
         {"\x1b[24;5~", "\x1b\x1b[A", "\x1b[[B", "\xe2\x95\x94", "\x1b[97:65;66;97u"}) {
        SCOPED_TRACE(shown(whole));
        for (std::size_t n = 1; n < whole.size(); ++n)
            EXPECT_EQ(decode_key(whole.substr(0, n), true).length, 0u) << n << " bytes";
        decoded_key d = decode_key(whole, true);
        EXPECT_EQ(d.length, whole.size());
        EXPECT_TRUE(d.has_key);
    }
}

// What rings the bell when it is typed where no key may act: a key anywhere in the bytes.
TEST(key_decoder, bytes_hold_a_key_when_any_part_of_them_is_one) {
    const std::pair<std::string_view, bool> cases[] = {
        {"x", true},
        {"\x1b[A", true},
        {"\x1b", true},                       // Esc
        {"\xe2\x82\xac", true},             // a character with no byte still was typed
        {"\x1b[57441;2u\x1b[97;2u", true},   // Shift, then Shift+a
        {"\x1b[?62;22cq", true},              // a report, then a key
        {"", false},
        {"\x1b[57441;2u", false},             // Shift alone
        {"\x1b[97;1:3u", false},              // a release
        {"\x1b[?5;12R\x1b[99~", false},      // a report and an unknown key
    };
    for (auto [bytes, has_key] : cases) {
        SCOPED_TRACE(shown(bytes));
        EXPECT_EQ(holds_key(bytes), has_key);
    }
}

TEST(key_decoder, any_bytes_are_used_up_when_no_more_come) {
    // What the terminal relies on to never hang: each call takes at least one byte.
    std::mt19937 random(437);
    const std::string_view alphabet = "\x1b[O;:0123456789~ABCDPZaqu\r\x7f\xc3\xa9\xe2\x95\xf0";
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (int n = random() % 12 + 1; n > 0; --n) bytes += alphabet[random() % alphabet.size()];
        SCOPED_TRACE(shown(bytes));
        std::string_view rest = bytes;
        while (!rest.empty()) {
            decoded_key d = decode_key(rest, false);
            ASSERT_GE(d.length, 1u);
            ASSERT_LE(d.length, rest.size());
            rest.remove_prefix(d.length);
        }
    }
}

// The keyboard protocol on a real terminal device: a child process runs the console's terminal
// on a pseudo-terminal that the test plays, answering its queries like a terminal that has the
// protocol, one that has only the device attributes, or one that answers nothing.
namespace {

constexpr std::string_view protocol_query = "\x1b[?u\x1b[c";
constexpr std::string_view push = "\x1b[>29u", pop = "\x1b[<u";

double ms_now() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The child: polls `wanted` keys (Caps Lock forced after the first), writing each to `results`
// with a newline; then hands the terminal to a command, takes it back, and stops.
[[noreturn]] void run_terminal(int slave, int results, int wanted) {
    ::setsid();
    ::ioctl(slave, TIOCSCTTY, 0);
    ::dup2(slave, 0);
    ::dup2(slave, 1);
    start_console("QUORBIN", device_kind::terminal);
    if (!terminal_start()) ::_exit(2);
    for (int n = 0; n < wanted; ++n) {
        std::string k;
        for (double give_up = ms_now() + 5000; (k = poll_key()).empty();)
            if (ms_now() > give_up) ::_exit(3);
        k += '\n';
        if (::write(results, k.data(), k.size()) < 0) ::_exit(4);
        force_caps_lock();
    }
    terminal_release();
    terminal_reclaim();
    terminal_stop();
    ::_exit(0);
}

// The test's side of the pseudo-terminal.
struct played_terminal {
    std::string answer;  // sent once the protocol query has come
    int master = -1, results = -1;
    pid_t child = -1;
    int status = -1;     // the child's exit status, once it has ended
    std::string seen;    // everything the child sent to the terminal
    std::string keys;    // the child's poll_key results, a newline after each
    std::size_t cursor_queries = 0;

    // Starts the child on a new pseudo-terminal of 80 x 25.
    void start(int wanted) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        winsize size{25, 80, 0, 0};
        ::ioctl(master, TIOCSWINSZ, &size);
        int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
        int pipe_ends[2];
        ASSERT_GE(slave, 0);
        ASSERT_EQ(::pipe(pipe_ends), 0);
        child = ::fork();
        if (child == 0) {
            ::close(master);
            ::close(pipe_ends[0]);
            run_terminal(slave, pipe_ends[1], wanted);
        }
        ::close(slave);
        ::close(pipe_ends[1]);
        results = pipe_ends[0];
    }

    // Reads and answers what the child sends until `done` holds, the child ends, or 5 s pass.
    void pump(const std::function<bool()>& done) {
        for (double give_up = ms_now() + 5000; !done() && status < 0 && ms_now() < give_up;) {
            pollfd fds[2] = {{master, POLLIN, 0}, {results, POLLIN, 0}};
            ::poll(fds, 2, 20);
            char buffer[4096];
            if (fds[0].revents & POLLIN)
                if (long n = ::read(master, buffer, sizeof buffer); n > 0) seen.append(buffer, n);
            if (fds[1].revents & POLLIN)
                if (long n = ::read(results, buffer, sizeof buffer); n > 0) keys.append(buffer, n);
            answer_queries();
            int st = 0;
            if (::waitpid(child, &st, WNOHANG) == child) status = st;
        }
    }

    // Answers the protocol query once, and each cursor query (when the terminal answers).
    void answer_queries() {
        if (!answer.empty() && seen.find(protocol_query) != std::string::npos) {
            send(answer);
            answer.clear();
        }
        std::size_t count = 0;
        for (std::size_t at = seen.find("\x1b[?6n"); at != std::string::npos;
             at = seen.find("\x1b[?6n", at + 1))
            ++count;
        for (; cursor_queries < count; ++cursor_queries) send("\x1b[?3;1R");
    }

    // Types bytes on the terminal (or answers as the terminal).
    void send(std::string_view bytes) {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), long(bytes.size()));
    }

    // The pushes (+) and pops (-) of the keyboard protocol, in the order the child sent them.
    std::string protocol_trace() const {
        std::string trace;
        for (std::size_t at = 0; at < seen.size(); ++at) {
            if (seen.compare(at, push.size(), push) == 0) trace += '+';
            if (seen.compare(at, pop.size(), pop) == 0) trace += '-';
        }
        return trace;
    }

    ~played_terminal() {
        if (status < 0 && child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (master >= 0) ::close(master);
        if (results >= 0) ::close(results);
    }
};

} // namespace

TEST(keyboard_protocol, pushed_only_where_the_terminal_has_it_and_popped_on_every_way_out) {
    struct protocol_case {
        std::string_view name, answer;
        bool has_protocol;
        std::string_view first, rest; // keys typed before and after Caps Lock is forced
        std::string_view trace;
    };
    const protocol_case cases[] = {
        // the terminal's own Caps Lock is on (64): before the forcing it shows, after it not
        {"reports keys", "\x1b[?0u\x1b[?62;22c", true, "\x1b[98;65u", "\x1b[97;65u\x1b[97;66u",
         "+-+-"},
        {"device attributes only", "\x1b[?62;22c", false, "b", "aA", ""},
        {"silent", "", false, "b", "aA", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        played_terminal term;
        term.answer = c.answer;
        term.start(3);
        term.pump([&] { return term.seen.find(protocol_query) != std::string::npos; });
        if (c.has_protocol) term.pump([&] { return term.protocol_trace() == "+"; });
        term.send(c.first);
        term.pump([&] { return term.keys.size() == 2; });
        term.send(c.rest);
        term.pump([&] { return false; }); // to the child's end
        EXPECT_EQ(term.status, 0);
        EXPECT_EQ(term.keys, std::string(c.has_protocol ? "B\nA\na\n" : "b\nA\na\n"));
        EXPECT_EQ(term.protocol_trace(), c.trace);
    }
}
