/* The fault-injection library of the sweeps, loaded into every program of an operation's tree
 * with LD_PRELOAD (QUORBIN, the command interpreter, TALLYDIR, LOCATE and PRINT link the C
 * library dynamically and the C++ runtime statically, so their file steps all pass through the C
 * library's entry points, which this library takes over).
 *
 * Each changing call on a file of the data folder is counted in the plan that every process
 * maps (fault_plan.h); at the target call the whole process group is killed, as a power loss
 * stops an operation from the files' point of view, or that one call fails with the planned
 * errno and changes nothing, or the operation is held just before it until the driver lets it
 * go on. Each call may also be made to sleep first, so that readers meet writers half-way.
 * Without QUORBIN_FAULT_PLAN the library changes nothing at all.
 *
 * Names are resolved as the kernel would see them, but lexically: the current folder or the
 * descriptor's folder, then the path with "." and ".." taken out. A descriptor is in the data
 * folder when /proc/self/fd names a file there, so that descriptors handed down through a
 * redirection (TALLYDIR > DOS-CK1.DAT) count in the program that writes them.
 */
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE

#include "fault_plan.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

static struct fault_plan* plan; /* NULL: the library changes nothing */
static char data_dir[PATH_MAX]; /* the data folder, absolute, without a trailing "/" */
static size_t data_dir_length;
static int log_fd = -1; /* QUORBIN_FAULT_LOG, or -1 */

/* The plan, the folder and the log, from the environment; raw system calls, so that nothing
 * of this library's own is counted. */
__attribute__((constructor)) static void fault_start(void) {
    const char* plan_path = getenv("QUORBIN_FAULT_PLAN");
    const char* data = getenv("QUORBIN_FAULT_DATA");
    if (!plan_path || !data || data[0] != '/' || strlen(data) >= sizeof data_dir) return;
    int fd = (int)syscall(SYS_openat, AT_FDCWD, plan_path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    void* map = mmap(NULL, sizeof(struct fault_plan), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    syscall(SYS_close, fd);
    if (map == MAP_FAILED) return;
    if (((struct fault_plan*)map)->magic != FAULT_PLAN_MAGIC) {
        munmap(map, sizeof(struct fault_plan));
        return;
    }
    strcpy(data_dir, data);
    data_dir_length = strlen(data_dir);
    while (data_dir_length > 1 && data_dir[data_dir_length - 1] == '/')
        data_dir[--data_dir_length] = 0;
    const char* log_path = getenv("QUORBIN_FAULT_LOG");
    if (log_path && *log_path)
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, log_path,
                              O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    plan = map;
}

/* The next definition of the C library's function `name`. */
#define REAL(type, name, params)                                                                   \
    static type(*real_##name) params;                                                              \
    if (!real_##name) real_##name = (type(*) params)dlsym(RTLD_NEXT, #name)

/* ---- names and descriptors ------------------------------------------------------------ */

/* `path` without "." and ".." and doubled slashes; it is absolute and is changed in place. */
static void normalise(char* path) {
    char* out = path;
    const char* in = path;
    while (*in) {
        while (*in == '/') ++in;
        if (!*in) break;
        const char* end = strchrnul(in, '/');
        size_t length = (size_t)(end - in);
        if (length == 1 && in[0] == '.') {
        } else if (length == 2 && in[0] == '.' && in[1] == '.') {
            while (out > path && *--out != '/') {
            }
        } else {
            *out++ = '/';
            memmove(out, in, length);
            out += length;
        }
        in = end;
    }
    if (out == path) *out++ = '/';
    *out = 0;
}

/* Whether an absolute, normalised name is the data folder or lies in it. */
static int under_data(const char* absolute) {
    return strncmp(absolute, data_dir, data_dir_length) == 0 &&
           (absolute[data_dir_length] == 0 || absolute[data_dir_length] == '/');
}

/* The name of what the descriptor is open on, as /proc shows it; "" when it has none. */
static void descriptor_name(int fd, char* name, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, name, size - 1);
    name[n > 0 ? n : 0] = 0;
}

/* Whether `path`, taken from the folder `dirfd` as openat takes it, names a data file; the
 * absolute name goes to `absolute` for the log. */
static int path_in_data(int dirfd, const char* path, char* absolute, size_t size) {
    if (!path) return 0;
    if (path[0] == '/') {
        snprintf(absolute, size, "%s", path);
    } else {
        char base[PATH_MAX];
        if (dirfd == AT_FDCWD) {
            if (!getcwd(base, sizeof base)) return 0;
        } else {
            descriptor_name(dirfd, base, sizeof base);
            if (base[0] != '/') return 0;
        }
        /* A name too long to hold whole cannot be told to be a data file. */
        if (snprintf(absolute, size, "%s/%s", base, path) >= (int)size) return 0;
    }
    normalise(absolute);
    return under_data(absolute);
}

static int fd_in_data(int fd, char* name, size_t size) {
    if (fd < 0) return 0;
    descriptor_name(fd, name, size);
    return name[0] == '/' && under_data(name);
}

/* ---- the plan ------------------------------------------------------------------------- */

static void die(void) {
    kill(0, SIGKILL);
    kill(getpid(), SIGKILL);
}

/* One log line: the call's number, the program, the call, and the file's name inside the data
 * folder. */
static void describe(char* text, size_t size, long long number, const char* call,
                     const char* name) {
    const char* inside = name && under_data(name) ? name + data_dir_length : name ? name : "";
    if (*inside == '/') ++inside;
    snprintf(text, size, "%lld %s %s %s", number, program_invocation_short_name, call,
             *inside ? inside : ".");
}

static void pause_us(int us) {
    if (us <= 0) return;
    struct timespec wait = {us / 1000000, (long)(us % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

/* Counts one changing call on `name`; -1 with errno set when the plan makes it fail (the
 * caller then returns -1 without making it), 0 when it is to be made. A kill does not return. */
static int changing_step(const char* call, const char* name) {
    int saved = errno;
    if (__atomic_load_n(&plan->killed, __ATOMIC_SEQ_CST)) die();
    pause_us(plan->stall_us);
    long long number = __atomic_add_fetch(&plan->count, 1, __ATOMIC_SEQ_CST);
    char text[sizeof plan->what];
    describe(text, sizeof text, number, call, name);
    if (log_fd >= 0) {
        char line[sizeof text + 1];
        int length = snprintf(line, sizeof line, "%s\n", text);
        syscall(SYS_write, log_fd, line, (size_t)length);
    }
    if (number == plan->target) {
        memcpy(plan->what, text, sizeof plan->what);
        __atomic_store_n(&plan->reached, 1, __ATOMIC_SEQ_CST);
        if (plan->mode == fault_kill) {
            __atomic_store_n(&plan->killed, 1, __ATOMIC_SEQ_CST);
            die();
        }
        if (plan->mode == fault_fail) {
            errno = plan->error;
            return -1;
        }
        for (int waited = 0; plan->mode == fault_hold && waited < 20000 &&
                             !__atomic_load_n(&plan->released, __ATOMIC_SEQ_CST);
             ++waited)
            pause_us(1000);
    }
    errno = saved;
    return 0;
}

/* A path step: counted when the path is in the data folder. */
static int path_step(const char* call, int dirfd, const char* path) {
    if (!plan) return 0;
    char absolute[PATH_MAX];
    if (!path_in_data(dirfd, path, absolute, sizeof absolute)) return 0;
    return changing_step(call, absolute);
}

/* A descriptor step: counted when the descriptor is open on a data file. */
static int fd_step(const char* call, int fd) {
    if (!plan) return 0;
    char name[PATH_MAX];
    if (!fd_in_data(fd, name, sizeof name)) return 0;
    return changing_step(call, name);
}

/* A read of a data file: counted, and slept before, for the readers' sweeps. */
static void reading_step(int fd, int dirfd, const char* path) {
    if (!plan || plan->read_stall_us <= 0) return;
    char name[PATH_MAX];
    int inside =
        path ? path_in_data(dirfd, path, name, sizeof name) : fd_in_data(fd, name, sizeof name);
    if (!inside) return;
    __atomic_add_fetch(&plan->reads, 1, __ATOMIC_SEQ_CST);
    int saved = errno;
    pause_us(plan->read_stall_us);
    errno = saved;
}

static int opens_for_change(int flags) {
    return (flags & (O_ACCMODE | O_CREAT | O_TRUNC)) != O_RDONLY;
}

/* ---- opening -------------------------------------------------------------------------- */

static int open_common(const char* call, int dirfd, const char* path, int flags, mode_t mode) {
    REAL(int, openat, (int, const char*, int, ...));
    if (plan && opens_for_change(flags)) {
        if (path_step(call, dirfd, path) != 0) return -1;
    } else {
        reading_step(-1, dirfd, path);
    }
    return real_openat(dirfd, path, flags, mode);
}

/* The mode argument is there when the flags create a file (O_CREAT, O_TMPFILE). */
#define MODE_ARGUMENT(flags)                                                                       \
    mode_t mode = 0;                                                                               \
    if ((flags) & (O_CREAT | __O_TMPFILE)) {                                                       \
        va_list arguments;                                                                         \
        va_start(arguments, flags);                                                                \
        mode = va_arg(arguments, mode_t);                                                          \
        va_end(arguments);                                                                         \
    }

int open(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return open_common("open", AT_FDCWD, path, flags, mode);
}
int open64(const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return open_common("open", AT_FDCWD, path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return open_common("openat", dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
    MODE_ARGUMENT(flags);
    return open_common("openat", dirfd, path, flags, mode);
}
int __open_2(const char* path, int flags) {
    return open_common("open", AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    return open_common("open", AT_FDCWD, path, flags, 0);
}
int __openat_2(int dirfd, const char* path, int flags) {
    return open_common("openat", dirfd, path, flags, 0);
}
int __openat64_2(int dirfd, const char* path, int flags) {
    return open_common("openat", dirfd, path, flags, 0);
}
int creat(const char* path, mode_t mode) {
    return open_common("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}
int creat64(const char* path, mode_t mode) {
    return open_common("creat", AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, mode);
}

/* A stream opened for anything but reading counts as one step (its own writes stay inside the
 * C library, out of sight). */
static int stream_step(const char* path, const char* how) {
    if (plan && how && strpbrk(how, "wa+")) return path_step("fopen", AT_FDCWD, path);
    reading_step(-1, AT_FDCWD, path);
    return 0;
}
FILE* fopen(const char* path, const char* how) {
    REAL(FILE*, fopen, (const char*, const char*));
    return stream_step(path, how) != 0 ? NULL : real_fopen(path, how);
}
FILE* fopen64(const char* path, const char* how) {
    REAL(FILE*, fopen64, (const char*, const char*));
    return stream_step(path, how) != 0 ? NULL : real_fopen64(path, how);
}

/* ---- writing -------------------------------------------------------------------------- */

ssize_t write(int fd, const void* bytes, size_t count) {
    REAL(ssize_t, write, (int, const void*, size_t));
    if (fd_step("write", fd) != 0) return -1;
    return real_write(fd, bytes, count);
}
ssize_t pwrite(int fd, const void* bytes, size_t count, off_t at) {
    REAL(ssize_t, pwrite, (int, const void*, size_t, off_t));
    if (fd_step("pwrite", fd) != 0) return -1;
    return real_pwrite(fd, bytes, count, at);
}
ssize_t pwrite64(int fd, const void* bytes, size_t count, off64_t at) {
    REAL(ssize_t, pwrite64, (int, const void*, size_t, off64_t));
    if (fd_step("pwrite", fd) != 0) return -1;
    return real_pwrite64(fd, bytes, count, at);
}
ssize_t writev(int fd, const struct iovec* parts, int count) {
    REAL(ssize_t, writev, (int, const struct iovec*, int));
    if (fd_step("writev", fd) != 0) return -1;
    return real_writev(fd, parts, count);
}
ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t at) {
    REAL(ssize_t, pwritev, (int, const struct iovec*, int, off_t));
    if (fd_step("pwritev", fd) != 0) return -1;
    return real_pwritev(fd, parts, count, at);
}
int fallocate(int fd, int how, off_t at, off_t length) {
    REAL(int, fallocate, (int, int, off_t, off_t));
    if (fd_step("fallocate", fd) != 0) return -1;
    return real_fallocate(fd, how, at, length);
}
ssize_t copy_file_range(int from, off64_t* from_at, int to, off64_t* to_at, size_t count,
                        unsigned flags) {
    REAL(ssize_t, copy_file_range, (int, off64_t*, int, off64_t*, size_t, unsigned));
    if (fd_step("copy_file_range", to) != 0) return -1;
    return real_copy_file_range(from, from_at, to, to_at, count, flags);
}
int ftruncate(int fd, off_t length) {
    REAL(int, ftruncate, (int, off_t));
    if (fd_step("ftruncate", fd) != 0) return -1;
    return real_ftruncate(fd, length);
}
int ftruncate64(int fd, off64_t length) {
    REAL(int, ftruncate64, (int, off64_t));
    if (fd_step("ftruncate", fd) != 0) return -1;
    return real_ftruncate64(fd, length);
}
int truncate(const char* path, off_t length) {
    REAL(int, truncate, (const char*, off_t));
    if (path_step("truncate", AT_FDCWD, path) != 0) return -1;
    return real_truncate(path, length);
}
int truncate64(const char* path, off64_t length) {
    REAL(int, truncate64, (const char*, off64_t));
    if (path_step("truncate", AT_FDCWD, path) != 0) return -1;
    return real_truncate64(path, length);
}
int fsync(int fd) {
    REAL(int, fsync, (int));
    if (fd_step("fsync", fd) != 0) return -1;
    return real_fsync(fd);
}
int fdatasync(int fd) {
    REAL(int, fdatasync, (int));
    if (fd_step("fdatasync", fd) != 0) return -1;
    return real_fdatasync(fd);
}

int syncfs(int fd) {
    REAL(int, syncfs, (int));
    if (fd_step("syncfs", fd) != 0) return -1;
    return real_syncfs(fd);
}

/* The close of a descriptor open for writing on a data file; a failing close still lets the
 * descriptor go, as the kernel's does. */
int close(int fd) {
    REAL(int, close, (int));
    if (plan && fd >= 0) {
        int saved = errno, flags = fcntl(fd, F_GETFL);
        errno = saved;
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && fd_step("close", fd) != 0) {
            int error = errno;
            real_close(fd);
            errno = error;
            return -1;
        }
    }
    return real_close(fd);
}

/* ---- names ---------------------------------------------------------------------------- */

/* A step on two names counts once, when either is in the data folder; the log names the first
 * that is. */
static int two_path_step(const char* call, int from_dir, const char* from, int to_dir,
                         const char* to) {
    if (!plan) return 0;
    char absolute[PATH_MAX], other[PATH_MAX];
    int from_in = path_in_data(from_dir, from, absolute, sizeof absolute);
    int to_in = path_in_data(to_dir, to, other, sizeof other);
    if (!from_in && !to_in) return 0;
    if (from_in && to_in) {
        char both[2 * PATH_MAX + 4];
        const char* target = other + data_dir_length + (other[data_dir_length] == '/');
        snprintf(both, sizeof both, "%s>%s", absolute, target);
        return changing_step(call, both);
    }
    return changing_step(call, from_in ? absolute : other);
}

int rename(const char* from, const char* to) {
    REAL(int, rename, (const char*, const char*));
    if (two_path_step("rename", AT_FDCWD, from, AT_FDCWD, to) != 0) return -1;
    return real_rename(from, to);
}
int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    REAL(int, renameat, (int, const char*, int, const char*));
    if (two_path_step("renameat", from_dir, from, to_dir, to) != 0) return -1;
    return real_renameat(from_dir, from, to_dir, to);
}
int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    REAL(int, renameat2, (int, const char*, int, const char*, unsigned));
    if (two_path_step("renameat2", from_dir, from, to_dir, to) != 0) return -1;
    return real_renameat2(from_dir, from, to_dir, to, flags);
}
int link(const char* from, const char* to) {
    REAL(int, link, (const char*, const char*));
    if (two_path_step("link", AT_FDCWD, from, AT_FDCWD, to) != 0) return -1;
    return real_link(from, to);
}
int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    REAL(int, linkat, (int, const char*, int, const char*, int));
    if (two_path_step("linkat", from_dir, from, to_dir, to) != 0) return -1;
    return real_linkat(from_dir, from, to_dir, to, flags);
}
int symlink(const char* target, const char* path) {
    REAL(int, symlink, (const char*, const char*));
    if (path_step("symlink", AT_FDCWD, path) != 0) return -1;
    return real_symlink(target, path);
}
int symlinkat(const char* target, int dirfd, const char* path) {
    REAL(int, symlinkat, (const char*, int, const char*));
    if (path_step("symlinkat", dirfd, path) != 0) return -1;
    return real_symlinkat(target, dirfd, path);
}
int unlink(const char* path) {
    REAL(int, unlink, (const char*));
    if (path_step("unlink", AT_FDCWD, path) != 0) return -1;
    return real_unlink(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
    REAL(int, unlinkat, (int, const char*, int));
    if (path_step("unlinkat", dirfd, path) != 0) return -1;
    return real_unlinkat(dirfd, path, flags);
}
int remove(const char* path) {
    REAL(int, remove, (const char*));
    if (path_step("remove", AT_FDCWD, path) != 0) return -1;
    return real_remove(path);
}
int rmdir(const char* path) {
    REAL(int, rmdir, (const char*));
    if (path_step("rmdir", AT_FDCWD, path) != 0) return -1;
    return real_rmdir(path);
}
int mkdir(const char* path, mode_t mode) {
    REAL(int, mkdir, (const char*, mode_t));
    if (path_step("mkdir", AT_FDCWD, path) != 0) return -1;
    return real_mkdir(path, mode);
}
int mkdirat(int dirfd, const char* path, mode_t mode) {
    REAL(int, mkdirat, (int, const char*, mode_t));
    if (path_step("mkdirat", dirfd, path) != 0) return -1;
    return real_mkdirat(dirfd, path, mode);
}

/* ---- reading (stalls only) ------------------------------------------------------------ */

ssize_t read(int fd, void* bytes, size_t count) {
    REAL(ssize_t, read, (int, void*, size_t));
    reading_step(fd, AT_FDCWD, NULL);
    return real_read(fd, bytes, count);
}
ssize_t pread(int fd, void* bytes, size_t count, off_t at) {
    REAL(ssize_t, pread, (int, void*, size_t, off_t));
    reading_step(fd, AT_FDCWD, NULL);
    return real_pread(fd, bytes, count, at);
}
ssize_t pread64(int fd, void* bytes, size_t count, off64_t at) {
    REAL(ssize_t, pread64, (int, void*, size_t, off64_t));
    reading_step(fd, AT_FDCWD, NULL);
    return real_pread64(fd, bytes, count, at);
}
