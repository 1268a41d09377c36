// Runs QUORBIN on the headless console with keys typed ahead, in the current directory, and
// writes the screen it ends on as an SVG picture: the 80 x 25 cells in the VGA colours, each
// glyph in a monospace font on its cell. The README's pictures are made this way, so they show
// the real screens.
//
//   screen_svg OUTPUT.svg KEYS
//
// QUORBIN reads the keys as if typed before it started; when they run out it ends where it
// waits, and that screen is drawn. Blinking cells are drawn in their visible phase.
#include "shell/shell.h"

#include "console/console.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

namespace {

// A monospace font advances 0.6 em: at this size a glyph fills its cell's width.
constexpr int cell_width = 10, cell_height = 20, baseline = 15;
constexpr std::string_view font_size = "16.667";

constexpr std::string_view vga_colours[16] = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff",
};

int foreground(std::uint8_t attr) { return attr & 15; }
int background(std::uint8_t attr) { return (attr >> 4) & 7; }

// The glyph of a cell as SVG text: its Unicode character, XML-escaped; "" for a blank.
std::string glyph_of(std::uint8_t ch) {
    char32_t u = console::cp437_to_unicode(ch);
    if (u == U' ' || ch == 0) return "";
    if (u == U'&') return "&amp;";
    if (u == U'<') return "&lt;";
    if (u == U'>') return "&gt;";
    std::string text;
    console::append_utf8(text, u);
    return text;
}

// One row's backgrounds: a rectangle for each run of cells of one background colour.
void write_backgrounds(std::ostream& out, int row) {
    const auto& cells = console::g.cells[static_cast<std::size_t>(row)];
    auto bg_at = [&](int col) { return background(cells[static_cast<std::size_t>(col)].attr); };
    for (int col = 0; col < console::screen_cols;) {
        int bg = bg_at(col), end = col;
        while (end < console::screen_cols && bg_at(end) == bg) ++end;
        if (bg != 0)
            out << "<rect x=\"" << col * cell_width << "\" y=\"" << row * cell_height
                << "\" width=\"" << (end - col) * cell_width << "\" height=\"" << cell_height
                << "\" fill=\"" << vga_colours[bg] << "\"/>\n";
        col = end;
    }
}

// One row's glyphs, each its own text element on its cell, so that no renderer's idea of the
// font's width can shift a frame edge out of its column.
void write_glyphs(std::ostream& out, int row) {
    const auto& cells = console::g.cells[static_cast<std::size_t>(row)];
    for (int col = 0; col < console::screen_cols; ++col) {
        const console::cell& c = cells[static_cast<std::size_t>(col)];
        std::string glyph = glyph_of(c.ch);
        if (glyph.empty()) continue;
        out << "<text x=\"" << col * cell_width << "\" y=\"" << row * cell_height + baseline
            << "\" fill=\"" << vga_colours[foreground(c.attr)] << "\">" << glyph << "</text>\n";
    }
}

// The whole screen model as an SVG document; false when the file cannot be written.
bool write_svg(const char* path) {
    std::ofstream out(path, std::ios::binary);
    int width = console::screen_cols * cell_width, height = console::screen_rows * cell_height;
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << ' ' << height << "\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"" << vga_colours[0] << "\"/>\n";
    for (int row = 0; row < console::screen_rows; ++row) write_backgrounds(out, row);
    out << "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Menlo, Consolas, monospace\""
        << " font-size=\"" << font_size << "\">\n";
    for (int row = 0; row < console::screen_rows; ++row) write_glyphs(out, row);
    out << "</g>\n</svg>\n";
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: screen_svg OUTPUT.svg KEYS\n", stderr);
        return 2;
    }
    console::start_headless();
    console::type_keys(argv[2]);
    shell::run_quorbin();
    if (!write_svg(argv[1])) {
        std::fprintf(stderr, "screen_svg: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
