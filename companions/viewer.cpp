// LOCATE's full-screen viewer: a framed heading with the search and the number of matches, the
// list, and a status bar with the keys.
//
// The list is a sequence of rows: for each disk with matches, a row with the disk's header line
// (yellow), then its matching file lines, indented. The matches are never held all at once:
// the first pass over the catalogue counts rows and notes where every page starts (a
// scan_point and which of that match's rows opens the page); a page is read again from its
// start when it is shown. The rows of at most two pages are kept, so a move by one line reads
// nothing. The first page is shown as soon as the first pass has found it; the pass then goes
// on between keys, and the heading shows the count as it grows.
#include "companions/companions.h"

#include "console/console.h"

#include <algorithm>
#include <climits>

namespace companions {

namespace {

using console::screen_row;

constexpr int heading_row = 2;
constexpr int position_row = 4;
constexpr int status_row = 25;
constexpr long cache_rows = 2 * page_rows;
constexpr double heading_interval_ms = 200; // how often a growing count is shown again
constexpr int file_indent = 4;

enum class row_kind : std::uint8_t { disk, file };

struct view_row {
    row_kind kind = row_kind::file;
    std::string text;
};

// Where a row comes from: the match that gives it, and which of that match's rows it is.
struct row_point {
    scan_point match;
    int index = 0;
};

struct viewer {
    const search* s = nullptr;
    std::string path;                   // the catalogue read
    catalog_scan counter;               // the first pass
    std::vector<row_point> page_starts; // where rows 0, page_rows, 2 * page_rows ... come from
    long rows = 0;                      // rows the first pass has found so far
    long matches = 0;                   // matching records among them
    bool counted = false;               // the first pass has reached the end
    catalog_scan pager;                 // reads a page again from its start, through a
                                        // descriptor opened with the counter's
    long cache_first = 0;               // the row the cache starts with: a page's first
    std::vector<view_row> cache;        // rows from cache_first on, at most two pages
    bool cache_follows = true;          // the first pass adds its rows to the cache
    long top = 0;                       // the first row shown
    double heading_ms = 0;              // when the heading last showed the count
};

constexpr screen_row status_bar[] = {
    {.row = status_row, .col = 1, .fg = 0, .bg = 6, .text = " ", .line_end = false, .repeat = 80},
    {.row = status_row, .col = 2, .fg = 14, .bg = 6, .text = "SPACE/PGDN", .line_end = false},
    {.row = status_row, .col = 13, .fg = 0, .bg = 6, .text = "NEXT PAGE", .line_end = false},
    {.row = status_row, .col = 24, .fg = 14, .bg = 6, .text = "PGUP", .line_end = false},
    {.row = status_row, .col = 29, .fg = 0, .bg = 6, .text = "BACK", .line_end = false},
    {.row = status_row, .col = 35, .fg = 14, .bg = 6, .text = "\x18\x19", .line_end = false},
    {.row = status_row, .col = 38, .fg = 0, .bg = 6, .text = "LINE", .line_end = false},
    {.row = status_row, .col = 44, .fg = 14, .bg = 6, .text = "HOME", .line_end = false},
    {.row = status_row, .col = 49, .fg = 0, .bg = 6, .text = "FIRST", .line_end = false},
    {.row = status_row, .col = 56, .fg = 14, .bg = 6, .text = "END", .line_end = false},
    {.row = status_row, .col = 60, .fg = 0, .bg = 6, .text = "LAST", .line_end = false},
    {.row = status_row, .col = 66, .fg = 14, .bg = 6, .text = "ESC", .line_end = false},
    {.row = status_row, .col = 70, .fg = 0, .bg = 6, .text = "RETURN", .line_end = false},
};

// Writes text at a place in colours, without a line end.
void show_at(int row, int col, int fg, int bg, std::string_view text) {
    screen_row r{.row = row, .col = col, .fg = fg, .bg = bg, .text = text, .line_end = false};
    console::draw_rows({&r, 1});
}

// The text cut to `width` characters, padded with blanks to it when `pad`.
std::string fitted(std::string_view text, std::size_t width, bool pad) {
    std::string out(text.substr(0, width));
    if (pad) out.resize(width, ' ');
    return out;
}

// How many rows a match gives: its disk's row too when it opens a group, unless it is that
// disk's header line itself.
int row_count(const found_record& f) { return f.starts_group && !f.is_header ? 2 : 1; }

// A file row as shown: the record with its long name. When that is wider than the screen, the
// path gives up its leading folders, "...\" in their place, as few as the whole row needs to
// fit; when no number of them would do, as few as the record itself needs, so that the name it
// was found by and its size stay in sight. A row wider still is cut at the edge.
std::string file_row_text(const search& s, std::string_view record) {
    constexpr std::size_t width = console::screen_cols - file_indent;
    std::string whole = with_long_name(s, record);
    std::string_view name = entry_name(record);
    if (whole.size() <= width || name.find('\\') == std::string_view::npos) return whole;
    std::size_t name_at = static_cast<std::size_t>(name.data() - record.data());
    std::string_view after = std::string_view(whole).substr(name_at);
    std::string fitting_record = record.size() <= width ? whole : std::string();
    for (std::size_t slash = name.find('\\'); slash != std::string_view::npos;
         slash = name.find('\\', slash + 1)) {
        std::string shorter =
            whole.substr(0, name_at) + "...\\" + std::string(after.substr(slash + 1));
        if (shorter.size() <= width) return shorter;
        std::size_t record_size = shorter.size() - (whole.size() - record.size());
        if (fitting_record.empty() && record_size <= width) fitting_record = std::move(shorter);
    }
    return fitting_record.empty() ? whole : fitting_record;
}

// A row keeps no more of its line than the screen can show.
view_row row_of(const search& s, const found_record& f, int index) {
    auto shown = [](std::string_view line) {
        return std::string(line.substr(0, console::screen_cols));
    };
    if (f.is_header) return {row_kind::disk, shown(f.text)};
    if (index == 0 && f.starts_group) {
        if (!f.header.empty()) return {row_kind::disk, shown(f.header)};
        std::string id(f.text.substr(0, 2));
        return {row_kind::disk, id + ". (NO DISK HEADER LINE IN THE CATALOGUE)"};
    }
    return {row_kind::file, shown(file_row_text(s, f.text))};
}

// One step of the first pass: one match counted, or one buffer read through.
void count_step(viewer& v) {
    found_record f;
    scan_step step = scan_next(v.counter, *v.s, f);
    if (step == scan_step::ended) v.counted = true;
    if (step != scan_step::found) return;
    ++v.matches;
    for (int k = 0, n = row_count(f); k < n; ++k, ++v.rows) {
        if (v.rows % page_rows == 0) v.page_starts.push_back({f.before, k});
        if (v.cache_follows && v.rows == v.cache_first + static_cast<long>(v.cache.size()) &&
            static_cast<long>(v.cache.size()) < cache_rows)
            v.cache.push_back(row_of(*v.s, f, k));
    }
}

// Runs the first pass until it has found `rows` rows or reached the end.
void count_until(viewer& v, long rows) {
    while (!v.counted && v.rows < rows) count_step(v);
}

// Reads the rows of two pages from the start of one into the cache; fewer at the end.
void fill_cache(viewer& v, long page) {
    v.cache_follows = false;
    v.cache.clear();
    v.cache_first = page * page_rows;
    const row_point& start = v.page_starts[static_cast<std::size_t>(page)];
    if (!scan_open(v.pager, v.path, start.match)) return;
    int skip = start.index;
    found_record f;
    while (static_cast<long>(v.cache.size()) < cache_rows) {
        scan_step step = scan_next(v.pager, *v.s, f);
        if (step == scan_step::ended) break;
        if (step != scan_step::found) continue;
        for (int k = skip, n = row_count(f); k < n && static_cast<long>(v.cache.size()) < cache_rows; ++k)
            v.cache.push_back(row_of(*v.s, f, k));
        skip = 0;
    }
}

// Makes the cache hold the rows shown from v.top, reading them again when it does not.
void load_window(viewer& v) {
    long cached_end = v.cache_first + static_cast<long>(v.cache.size());
    bool covered = v.top >= v.cache_first &&
                   (v.top + page_rows <= cached_end || (v.counted && cached_end >= v.rows));
    if (!covered) fill_cache(v, v.top / page_rows);
}

// The count as the heading shows it.
std::string count_text(const viewer& v) {
    std::string n = std::to_string(v.matches);
    if (!v.counted) return n + (v.matches == 1 ? " MATCH SO FAR" : " MATCHES SO FAR");
    if (v.counter.failed) return n + " FOUND, THE REST UNREADABLE";
    return n + (v.matches == 1 ? " MATCH" : " MATCHES");
}

// The inside of the heading box: what is looked for, and how many records match.
void draw_heading(const viewer& v, std::string_view count) {
    bool label = v.s->kind == search_kind::label;
    std::string caption = label ? "RECORDS OF DISK " : "RECORDS MATCHING ";
    show_at(heading_row, 2, 0, 6, std::string(78, ' '));
    show_at(heading_row, 4, 0, 6, caption);
    show_at(heading_row, 4 + static_cast<int>(caption.size()), 14, 6, fitted(v.s->text, 34, false));
    std::string right = fitted(count, 24, false);
    show_at(heading_row, 78 - static_cast<int>(right.size()), 14, 6, right);
}

// The line above the list: which rows are shown, of how many.
void draw_position(const viewer& v) {
    long last = std::min(v.top + page_rows, v.rows);
    std::string text = "LINES " + std::to_string(v.top + 1) + "-" + std::to_string(last) + " OF " +
                       std::to_string(v.rows) + (v.counted ? "" : "+");
    show_at(position_row, 1, 7, 0, std::string(80, ' '));
    show_at(position_row, 80 - static_cast<int>(text.size()), 7, 0, text);
}

void draw_list(viewer& v) {
    load_window(v);
    for (int k = 0; k < page_rows; ++k) {
        long index = v.top + k - v.cache_first;
        int row = list_top_row + k;
        if (index < 0 || index >= static_cast<long>(v.cache.size())) {
            show_at(row, 1, 7, 0, std::string(80, ' '));
            continue;
        }
        const view_row& r = v.cache[static_cast<std::size_t>(index)];
        if (r.kind == row_kind::disk) {
            show_at(row, 1, 14, 0, fitted(r.text, 80, true));
        } else {
            show_at(row, 1, 7, 0, std::string(file_indent, ' '));
            show_at(row, 1 + file_indent, 7, 0, fitted(r.text, 80 - file_indent, true));
        }
    }
}

void draw_frame(const viewer& v, std::string_view count) {
    console::set_color(0, 0);
    console::cls();
    console::draw_box(1, 1, 80, 4, 14, 6, 2);
    draw_heading(v, count);
}

// A notice in the middle of the screen that waits for a key.
void show_notice(const viewer& v, std::string_view count, std::string_view first, std::string_view second) {
    draw_frame(v, count);
    console::draw_box(9, 15, 52, 10, 14, 4, 2);
    auto centred = [](int row, int fg, std::string_view text) {
        std::string line = fitted(text, 48, false);
        show_at(row, 16 + (50 - static_cast<int>(line.size())) / 2, fg, 4, line);
    };
    centred(11, 14, first);
    centred(13, 15, second);
    centred(15, 0, "PRESS ANY KEY TO RETURN");
    console::wait_any_key();
}

// Moves the list to show rows from `wanted` on, as far as there are rows.
void move_to(viewer& v, long wanted) {
    wanted = std::max(0L, wanted);
    count_until(v, wanted + page_rows);
    if (v.counted) wanted = std::min(wanted, std::max(0L, v.rows - page_rows));
    v.top = wanted;
}

// Acts on one key; true when the list moved.
bool take_move(viewer& v, console::key k) {
    long before = v.top;
    namespace scan = console::scan;
    if (k.ch == ' ' || (k.ch == 0 && k.scan == scan::page_down)) move_to(v, v.top + page_rows);
    else if (k.ch == 0 && k.scan == scan::page_up) move_to(v, v.top - page_rows);
    else if (k.ch == 0 && k.scan == scan::down) move_to(v, v.top + 1);
    else if (k.ch == 0 && k.scan == scan::up) move_to(v, v.top - 1);
    else if (k.ch == 0 && (k.scan == scan::home || k.scan == scan::ctrl_home)) move_to(v, 0);
    else if (k.ch == 0 && (k.scan == scan::end || k.scan == scan::ctrl_end)) move_to(v, LONG_MAX - page_rows);
    return v.top != before;
}

// The keys until Esc, the first pass going on between them while it has not ended.
int browse(viewer& v) {
    for (;;) {
        console::key k;
        if (!v.counted) {
            count_step(v);
            if (v.counted || console::clock_ms() - v.heading_ms >= heading_interval_ms) {
                v.heading_ms = console::clock_ms();
                draw_heading(v, count_text(v));
                draw_position(v);
            }
            std::optional<console::key> typed = console::take_key();
            if (!typed) continue;
            k = *typed;
        } else {
            k = console::wait_key();
        }
        if (k.ch == 27) return 0;
        if (take_move(v, k)) draw_list(v);
        draw_heading(v, count_text(v));
        draw_position(v);
    }
}

} // namespace

int show_records(const search& s, catalog_files& files) {
    viewer v;
    v.s = &s;
    console::g.cursor_visible = false;
    draw_frame(v, "SEARCHING...");
    console::device_refresh();
    v.path = files.catalog.path;
    std::optional<catalog_trouble> trouble = catalog_trouble_of(files);
    if (!trouble) {
        scan_take(v.counter, files.catalog);
        scan_take(v.pager, files.pager);
    }
    if (trouble || !scan_open(v.counter, v.path)) {
        if (trouble)
            show_notice(v, "", trouble->what, trouble->hint);
        else
            show_notice(v, "", "CATALOG.DAT CANNOT BE OPENED", "IT MAY BE IN USE OR PROTECTED");
        return 1;
    }
    count_until(v, page_rows);
    if (v.rows == 0) {
        if (v.counter.failed) {
            show_notice(v, "", "CATALOG.DAT COULD NOT BE READ", "THE DISK MAY BE DAMAGED");
            return 1;
        }
        show_notice(v, "0 MATCHES", "NO RECORDS MATCH", "\"" + s.text + "\"");
        return 0;
    }
    console::draw_rows(status_bar);
    draw_heading(v, count_text(v));
    draw_position(v);
    draw_list(v);
    v.heading_ms = console::clock_ms();
    return browse(v);
}

} // namespace companions
