# The benchmarks' catalogue: disk blocks of a header line and 10 to 49 file lines, the same
# every time. Names are made of syllables, so that most are rare; about one file in twenty is a
# README, one in four thousand a CHESS. Sourced, not run.
#   make_catalog MEGABYTES > CATALOG.DAT
make_catalog() {
    awk -v bytes=$(($1 * 1024 * 1024)) 'BEGIN {
    srand(7)
    split("BA KO RI TE MU SAN DEL FOR VIX QU ZOR PEL", syl, " ")
    split("COM EXE TXT DOC BAT SYS DAT BAS", ext, " ")
    split("GAMES AND UTILITIES|WORD PROCESSING|BACKUP OF LETTERS|SHAREWARE|TAX RECORDS|PICTURES", descs, "|")
    for (d = 0; size < bytes; d++) {
        id = sprintf("%c%c", 65 + d % 26, 65 + int(d / 26) % 26)
        line = sprintf("%s. A:\\ ----------------------> %s %d", id, descs[d % 6 + 1], d)
        printf "%s\r\n", line; size += length(line) + 2
        for (n = 10 + int(rand() * 40); n > 0; n--) {
            r = rand()
            if (r < 0.05) name = "README.TXT"
            else if (r < 0.05025) name = "CHESS.EXE"
            else {
                name = ""
                for (k = 1 + int(rand() * 3); k > 0; k--) name = name syl[1 + int(rand() * 12)]
                name = substr(name, 1, 8) "." ext[1 + int(rand() * 8)]
            }
            line = sprintf("%s. A:\\%-12s  %8d", id, name, int(rand() * 99999999))
            printf "%s\r\n", line; size += length(line) + 2
        }
    }
}'
}
