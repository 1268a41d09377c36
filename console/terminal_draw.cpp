// The bytes that bring a terminal's screen to the model: cursor moves, colours and glyphs.
//
// A terminal_view is what the terminal shows as far as we know (each cell's glyph and colours,
// the colours last set, where its cursor is). Only cells that differ from the model are sent.
// The plain way (view.shortcuts off) sends each such cell as a cursor move where it is not at
// the cursor already, the whole colour pair where it changed, and the glyph. The short way
// reaches the very same screen in fewer bytes:
// - a colour change sends only the layer (foreground or background) that changed;
// - a run of blanks in one colour pair is erased (ECH) where the terminal erases with the
//   current background, and the cursor moved past it;
// - the cursor moves forward on its row by CUF, or by sending again the cells in between when
//   they already show what they would be sent as, whichever is shorter than a full move;
// - the cells are sent row by row, or one colour pair after the other (fewer colour changes,
//   more moves), whichever takes fewer bytes for this drawing.
// Cells never overlap and autowrap is off, so the order in which they are sent does not matter.
#include "console/console.h"

#include <string>
#include <vector>

namespace console {

namespace {

struct rgb {
    int r, g, b;
};

constexpr rgb vga_palette[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

// The colour of an index of the 256-colour palette (16 to 255: the cube and the greys).
rgb palette256_colour(int index) {
    constexpr int levels[] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        int v = 8 + 10 * (index - 232);
        return {v, v, v};
    }
    int i = index - 16;
    return {levels[i / 36], levels[i / 6 % 6], levels[i % 6]};
}

// The nearest of the 256 colours; the first 16 are left out, as terminals differ in them.
int nearest_palette256(rgb c) {
    int best = 16, best_distance = 1 << 30;
    for (int index = 16; index < 256; ++index) {
        rgb p = palette256_colour(index);
        int d = (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
        if (d < best_distance) best = index, best_distance = d;
    }
    return best;
}

// One colour of an SGR sequence: `layer` is 38 for the foreground, 48 for the background.
void append_colour(std::string& out, colour_depth depth, int layer, int colour) {
    constexpr int ansi_of_vga[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    rgb c = vga_palette[colour];
    switch (depth) {
    case colour_depth::truecolor:
        out += std::to_string(layer) + ";2;" + std::to_string(c.r) + ";" + std::to_string(c.g) +
               ";" + std::to_string(c.b);
        break;
    case colour_depth::palette256:
        out += std::to_string(layer) + ";5;" + std::to_string(nearest_palette256(c));
        break;
    case colour_depth::ansi16:
        int base = colour >= 8 ? (layer == 38 ? 90 : 100) : layer - 8;
        out += std::to_string(base + ansi_of_vga[colour % 8]);
        break;
    }
}

// How many bytes a number takes in decimal.
std::size_t digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// What a cell of the model is to show: blinking cells are blank in the off phase.
shown_cell wanted(const cell_grid& model, int r, int c, bool blink_on) {
    const cell& m = model[r][c];
    bool blanked = (m.attr & 128) && !blink_on;
    return {blanked ? U' ' : cp437_to_unicode(m.ch), static_cast<std::uint8_t>(m.attr & 127)};
}

// The bytes of the cells view.cells[r][from..to) as glyphs, when every one is known and shown
// in the current colours (so that sending them again changes nothing); 0 when not.
std::size_t resend_cost(const terminal_view& view, int r, int from, int to) {
    std::size_t bytes = 0;
    for (int c = from; c < to; ++c) {
        const shown_cell& s = view.cells[r][c];
        if (s.glyph == unknown_glyph || s.attr != view.sgr) return 0;
        bytes += s.glyph < 0x80 ? 1 : s.glyph < 0x800 ? 2 : s.glyph < 0x10000 ? 3 : 4;
    }
    return bytes;
}

// Moves the cursor to (row, col), 1-based: by the shortest of a full move, CUF, or the cells
// in between sent again.
void move_to(std::string& out, terminal_view& view, int row, int col) {
    if (view.at_row == row && view.at_col == col) return;
    if (view.shortcuts && view.at_row == row && view.at_col > 0 && col > view.at_col) {
        int ahead = col - view.at_col;
        std::size_t full = 4 + digits(row) + digits(col);
        std::size_t forward = ahead == 1 ? 3 : 3 + digits(ahead);
        std::size_t again = resend_cost(view, row - 1, view.at_col - 1, col - 1);
        if (again > 0 && again <= forward && again < full) {
            for (int c = view.at_col - 1; c < col - 1; ++c)
                append_utf8(out, view.cells[row - 1][c].glyph);
            view.at_col = col;
            return;
        }
        if (forward < full) {
            out += ahead == 1 ? std::string("\x1b[C") : "\x1b[" + std::to_string(ahead) + "C";
            view.at_col = col;
            return;
        }
    }
    append_move(out, view, row, col);
}

// How many cells from (r, c) on are to be blanks in `attr`: those still to be drawn as such and,
// between them, those that already show it.
int blank_run(const terminal_view& view, const cell_grid& model, int r, int c, bool blink_on,
              std::uint8_t attr) {
    int end = c;
    for (int k = c; k < screen_cols; ++k) {
        shown_cell want = wanted(model, r, k, blink_on);
        if (want.glyph != U' ' || want.attr != attr) break;
        if (!(view.cells[r][k] == want)) end = k + 1;
    }
    return end - c;
}

// Sends the changed cells of rows other than skip_row (1-based; 0: none), row by row; only
// those in `attr` when it is not -1.
void draw_cells(std::string& out, terminal_view& view, const cell_grid& model, bool blink_on,
                int skip_row, int attr) {
    for (int r = 0; r < screen_rows; ++r) {
        if (r + 1 == skip_row) continue;
        for (int c = 0; c < screen_cols; ++c) {
            shown_cell want = wanted(model, r, c, blink_on);
            if (want == view.cells[r][c] || (attr >= 0 && want.attr != attr)) continue;
            if (out.empty()) out += "\x1b[?25l";
            int run = view.shortcuts && view.erase_fills && want.glyph == U' '
                          ? blank_run(view, model, r, c, blink_on, want.attr)
                          : 0;
            if (run > 0 && 2 * (3 + digits(run)) < static_cast<std::size_t>(run)) {
                move_to(out, view, r + 1, c + 1);
                append_sgr(out, view, want.attr);
                out += "\x1b[" + std::to_string(run) + "X";
                for (int k = c; k < c + run; ++k) view.cells[r][k] = want;
                c += run - 1;
                continue;
            }
            move_to(out, view, r + 1, c + 1);
            append_sgr(out, view, want.attr);
            append_utf8(out, want.glyph);
            view.cells[r][c] = want;
            view.at_col = c + 2 > screen_cols ? 0 : c + 2; // at the last column it stays put
        }
    }
}

} // namespace

void append_move(std::string& out, terminal_view& view, int row, int col) {
    out += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
    view.at_row = row;
    view.at_col = col;
}

void append_sgr(std::string& out, terminal_view& view, std::uint8_t attr) {
    if (view.sgr == attr) return;
    bool fg_same = view.shortcuts && view.sgr >= 0 && (view.sgr & 15) == (attr & 15);
    bool bg_same = view.shortcuts && view.sgr >= 0 && (view.sgr & 0x70) == (attr & 0x70);
    out += "\x1b[";
    if (!fg_same) append_colour(out, view.depth, 38, attr & 15);
    if (!fg_same && !bg_same) out += ';';
    if (!bg_same) append_colour(out, view.depth, 48, (attr >> 4) & 7);
    out += 'm';
    view.sgr = attr;
}

void append_changed_cells(std::string& out, terminal_view& view, const cell_grid& model,
                          bool blink_on, int skip_row) {
    if (!view.shortcuts) return draw_cells(out, view, model, blink_on, skip_row, -1);
    // The colour pairs to draw, in the order they first come.
    std::vector<std::uint8_t> attrs;
    bool seen[128] = {};
    for (int r = 0; r < screen_rows; ++r)
        for (int c = 0; c < screen_cols && r + 1 != skip_row; ++c) {
            shown_cell want = wanted(model, r, c, blink_on);
            if (want == view.cells[r][c] || seen[want.attr]) continue;
            seen[want.attr] = true;
            attrs.push_back(want.attr);
        }
    if (attrs.empty()) return;
    std::string by_rows = out, by_colours = out;
    terminal_view after_rows = view;
    draw_cells(by_rows, after_rows, model, blink_on, skip_row, -1);
    if (attrs.size() > 1) {
        terminal_view after_colours = view;
        for (std::uint8_t attr : attrs)
            draw_cells(by_colours, after_colours, model, blink_on, skip_row, attr);
        if (by_colours.size() < by_rows.size()) {
            out = std::move(by_colours);
            view = after_colours;
            return;
        }
    }
    out = std::move(by_rows);
    view = after_rows;
}

} // namespace console
