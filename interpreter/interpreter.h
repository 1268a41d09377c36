// The command interpreter, started as `command /C LINE`: it runs one command line with its
// redirections, either a built-in command (DEL, REN, COPY) or a program: one of the system's
// own, from where it is installed, or any other found on PATH. It never starts a shell.
//
// The command line:
//   NAME [TEXT] [> FILE | >> FILE | < FILE]...
// - NAME is the first word, matched without regard to case. A built-in is DEL (or ERASE),
//   REN (or RENAME) or COPY; any other name is a program, looked up lower-cased, without a
//   ".EXE" or ".COM" ending. TALLYDIR is taken only from the system's bin folder (../../bin
//   from the interpreter's own folder), LOCATE and PRINT only from the interpreter's own
//   folder, so that the system's commands of the same names never run in their place; any
//   other program comes from the absolute folders of PATH. Nothing is ever run from the
//   current directory, and a name with "/", "\" or ":" is refused.
// - "> FILE" creates or empties FILE for standard output, ">> FILE" appends to it, "< FILE"
//   reads standard input from it. Blanks around the sign are optional; a redirection may stand
//   anywhere on the line and is taken out of the text that the command receives. The file
//   names NUL, CON and the printer (LPT1, LPT1:, PRN) name devices, not files.
// - Quoting: a stretch between double quotes is literal, so blanks, < > | and every other
//   character in it are plain text; inside such a stretch "" stands for one double quote. The
//   quotes themselves are removed. Outside quotes | is refused (there are no pipes) and & ; $
//   are plain characters.
// - A program receives the rest of the line after its name and the blanks after it, with the
//   quotes processed and the redirections taken out, as ONE argument (the command tail); with
//   nothing after the name it receives no argument. Built-ins split the rest into words at
//   blanks outside quotes.
//
// Messages go to standard output with CR LF line ends; the built-ins' messages follow the
// redirection of standard output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace interpreter {

// ---------------------------------------------------------------------------------------------
// Parsing (parse.cpp).

enum class redirect_kind { output, append, input };

struct redirection {
    redirect_kind kind = redirect_kind::output;
    std::string path; // the file name, quotes processed
};

enum class parse_error { none, missing_file_name, pipe };

// One command line taken apart.
struct command {
    std::string name;                      // the first word, as written; empty for a blank line
    std::string tail;                      // the text after the name and the blanks after it
    bool has_tail = false;                 // something (perhaps an empty "") followed the name
    std::vector<std::string> words;        // the tail split at blanks outside quotes
    std::vector<redirection> redirections; // in the order they stand on the line
    parse_error error = parse_error::none; // set when the line cannot be run
};

// Takes a command line apart; a line that cannot be run comes back with `error` set.
command parse_command(std::string_view line);

// The text as it must be written on a command line to reach a program unchanged: as it is when
// it holds no blank and none of " < > |, else between double quotes with each " doubled. The
// caller's limit on the length of a command line applies to this quoted form.
std::string quote_argument(std::string_view text);

// True when the words are equal without regard to the case of ASCII letters.
bool same_word(std::string_view a, std::string_view b);

// ---------------------------------------------------------------------------------------------
// Messages (messages.cpp).

// Writes the text and CR LF to the file descriptor; a failed write is ignored.
void say(int fd, std::string_view text);

// ---------------------------------------------------------------------------------------------
// The printer (printer.cpp).

// An open printer: the descriptor to write to and, for a printer command, its job's spool.
struct printer {
    int fd = -1;
    std::string command;  // the printer command, or empty for a device or file
    int spool = -1;       // the command's print job
    bool own_job = false; // the job is this command's own: closing the printer runs it
};

// True when the name means the printer: LPT1, LPT1: or PRN, in any case.
bool is_printer_name(std::string_view name);

// Opens the printer that QUORBIN_PRINTER names (PRINTER.TXT when unset); fd stays -1 on failure.
printer open_printer();

// Closes the printer and, for a job of its own, runs the printer command on it; false when the
// close or the command failed (`message`: what the command said, when it said anything).
bool close_printer(printer& device, std::string& message);

// ---------------------------------------------------------------------------------------------
// Built-in commands (builtins.cpp). Each writes its messages to `out` and returns 0 on success,
// 1 on failure.

// True when the name is that of a built-in command.
bool is_builtin(std::string_view name);

// Runs the built-in command with its words.
int run_builtin(std::string_view name, const std::vector<std::string>& words, int out);

// Copies every byte from one descriptor to another, at most `limit` bytes when limit >= 0;
// false when a read or write fails.
bool copy_bytes(int from, int to, long long limit);

// ---------------------------------------------------------------------------------------------
// Programs (programs.cpp).

// The folder that holds the running interpreter.
std::string own_folder();

// The program file for a command name, or empty when there is none or the name is refused;
// `own` is the interpreter's folder, from which the system's own programs are found.
std::string find_program(std::string_view name, std::string_view own, const char* path_variable);

// Runs the program with the command tail as its one argument (after "--" for LOCATE and PRINT)
// and waits for it: 0 when it ended well, 1 when it failed, -1 when it could not be started.
int run_program(const std::string& file, const command& cmd);

// ---------------------------------------------------------------------------------------------
// A whole command line (run.cpp).

// Parses and runs one command line with its redirections; 0 on success, 1 on failure.
int run_line(std::string_view line);

} // namespace interpreter
