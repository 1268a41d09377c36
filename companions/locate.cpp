// LOCATE with standard output not the console (a file or a pipe): the matching lines, one per
// line, as they are found, each whole however long. The first goes out at once, so a pipe's
// reader sees it early; the rest in large writes. Messages go to standard error, out of the
// listing's way.
#include "companions/companions.h"

namespace companions {

int list_records(const search& s, catalog_files& files) {
    catalog_scan scan;
    std::optional<catalog_trouble> trouble = catalog_trouble_of(files);
    if (!trouble) scan_take(scan, files.catalog);
    if (trouble || !scan_open(scan, files.catalog.path)) {
        say(2, trouble ? trouble->what : "CATALOG.DAT CANNOT BE OPENED");
        return 1;
    }
    output out;
    bool first = true;
    found_record found;
    for (scan_step step; !out.failed && (step = scan_next(scan, s, found)) != scan_step::ended;) {
        if (step != scan_step::found) continue;
        bool whole = true;
        std::string_view long_name = long_name_of(s, found.text);
        if (!found.cut && long_name.empty()) {
            out_line(out, found.text); // the usual line: its text and CR LF at once
        } else {
            if (!found.cut)
                out_write(out, found.text);
            else
                whole = scan_copy_record(scan, found.before.offset,
                                         [&](std::string_view piece) { out_write(out, piece); });
            if (!long_name.empty()) {
                out_write(out, "  \"");
                out_write(out, long_name);
                out_write(out, "\"");
            }
            out_write(out, "\r\n");
        }
        if (first) out_flush(out);
        first = false;
        if (!whole) {
            scan.failed = true;
            break;
        }
    }
    out_flush(out);
    if (scan.failed) say(2, "CATALOG.DAT COULD NOT BE READ TO ITS END");
    return scan.failed || out.failed ? 1 : 0;
}

} // namespace companions
