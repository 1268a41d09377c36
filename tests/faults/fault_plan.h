/* The plan that the fault-injection library (fault_preload.c) follows, shared by every process
 * of an operation's tree through one mapped file, and read back by the sweeps.
 *
 * A "changing" call is a call that can change a file of the data folder: an open that creates,
 * empties or may write, a write, a truncation, a rename, a removal, a sync, a link, a folder
 * made, and the close of a descriptor open for writing. Calls on anything outside the data
 * folder (the terminal, /dev, the print spool in /tmp, the drives' images) are not counted, so
 * that the N-th call is the operation's own N-th file step, whichever program makes it.
 *
 * The environment names the plan and the folder:
 *   QUORBIN_FAULT_PLAN  the mapped plan file (made by the driver, sizeof(struct fault_plan))
 *   QUORBIN_FAULT_DATA  the data folder, an absolute path without links
 *   QUORBIN_FAULT_LOG   optional: a file that gets one line for each changing call
 */
#ifndef QUORBIN_TESTS_FAULT_PLAN_H
#define QUORBIN_TESTS_FAULT_PLAN_H

#include <stdint.h>

#define FAULT_PLAN_MAGIC 0x51464c54u /* "QFLT" */

enum fault_mode {
    fault_count = 0, /* count the calls and change nothing */
    fault_kill = 1,  /* at the target call the caller's whole process group is killed (SIGKILL):
                      * the driver starts each operation as a group of its own */
    fault_fail = 2,  /* the target call fails with `error` (-1 returned, errno set) */
    fault_hold = 3,  /* the target call waits until `released` is set (at most 20 s), then is
                      * made: the operation stands still just before its N-th step */
};

struct fault_plan {
    uint32_t magic;        /* FAULT_PLAN_MAGIC once the driver has filled it in */
    int32_t mode;          /* an enum fault_mode */
    int32_t error;         /* the errno of fault_fail: EIO, ENOSPC */
    int64_t target;        /* the changing call (1, 2, ...) the fault falls on; 0: none */
    int64_t count;         /* changing calls made so far, by every process of the tree */
    int64_t reads;         /* opens for reading and reads of data files made so far */
    int32_t reached;       /* 1 once the target call came */
    int32_t killed;        /* 1 once the kill was sent: every later call of the tree dies too */
    int32_t stall_us;      /* each changing call sleeps this long first (readers' sweeps) */
    int32_t read_stall_us; /* each open for reading and read of a data file sleeps this long */
    int32_t released;      /* fault_hold: set by the driver to let the held call go on */
    char what[240];        /* the target call: program, call and file name, as the log has it */
};

#endif
