// What the fault sweeps share: the files compared, the mapped plan of the preloaded library,
// programs run as a process group of their own with the library loaded, and the floppy images.
//
// Each coming side file joins the sweeps by its name in `catalogue_set`.
#pragma once

#include "store/store.h"
#include "tests/faults/fault_plan.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace fault_sweep {

namespace fs = std::filesystem;

// The catalogue and its side files: after any fault and the next command, these are all as
// before the operation or all as after it. TEMP.DAT, the scan's scratch files, the lock and the
// journal are not among them.
inline const std::vector<std::string> catalogue_set = {
    "CATALOG.DAT", "LONGNAME.DAT", "DISKINFO.DAT", "FILEINFO.DAT",
    "ID.DAT",      "DESCRIPT.DAT", "SET-UP.DAT",   "GETDRIVE.DAT"};

// The journal of a change in progress: the next command that finds it finishes the change or
// rolls it back, and removes it.
inline const std::string journal_file = "QUORBIN.JNL";

// The bytes of each file of the set; nothing for a file that is not there.
using file_set = std::map<std::string, std::optional<std::string>>;

inline std::optional<std::string> bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// DISKINFO.DAT's bytes with each line's time of cataloguing emptied: the clean run and the
// faulted one catalogue their disks at different times (the command line's clock is the host's,
// and a box moves the menus' virtual one on), and that alone does not make another state.
inline std::string without_added_times(const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = bytes.find("\r\n", at);
        bool whole = end != std::string::npos; // a line cut short is kept as it is
        std::string line = bytes.substr(at, (whole ? end : bytes.size()) - at);
        std::string_view header;
        store::disk_details disk;
        if (whole && store::parse_disk_details_line(line, header, disk)) {
            disk.added.clear();
            line = store::disk_details_line(header, disk);
        }
        out += line + (whole ? "\r\n" : "");
        at = whole ? end + 2 : bytes.size();
    }
    return out;
}

inline file_set catalogue_files(const fs::path& data) {
    file_set files;
    for (const std::string& name : catalogue_set) files[name] = bytes_of(data / name);
    if (files["DISKINFO.DAT"]) files["DISKINFO.DAT"] = without_added_times(*files["DISKINFO.DAT"]);
    return files;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A folder's files copied over another's, which is emptied first.
inline void copy_folder(const fs::path& from, const fs::path& to) {
    fs::remove_all(to);
    fs::create_directories(to);
    if (fs::exists(from)) fs::copy(from, to, fs::copy_options::recursive);
}

// The plan that every process of a run maps, in a file of its own.
struct plan_file {
    fs::path path;
    fault_plan* plan = nullptr;

    explicit plan_file(const fs::path& file) : path(file) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0 || ::ftruncate(fd, sizeof(fault_plan)) != 0) std::abort();
        void* map = ::mmap(nullptr, sizeof(fault_plan), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        ::close(fd);
        if (map == MAP_FAILED) std::abort();
        plan = static_cast<fault_plan*>(map);
        reset();
    }
    ~plan_file() {
        ::munmap(plan, sizeof(fault_plan));
        fs::remove(path);
    }
    plan_file(const plan_file&) = delete;
    plan_file& operator=(const plan_file&) = delete;

    // A fresh plan: the fault `mode` (with `error`) at changing call `target`, no stall.
    void reset(fault_mode mode = fault_count, long target = 0, int error = 0) {
        std::memset(plan, 0, sizeof(fault_plan));
        plan->mode = mode;
        plan->target = target;
        plan->error = error;
        plan->magic = FAULT_PLAN_MAGIC;
    }
};

// What a run gave back.
struct run_result {
    int status = -1; // the exit status; 128 + the signal when it was killed
    std::string out, err;
    bool timed_out = false;
};

// The library's settings for a run: the plan and the data folder (absolute, without links).
inline std::vector<std::string> fault_settings(const plan_file& plan, const fs::path& data,
                                               const fs::path& log = {}) {
    std::vector<std::string> settings = {
        std::string("LD_PRELOAD=") + FAULT_PRELOAD, "QUORBIN_FAULT_PLAN=" + plan.path.string(),
        "QUORBIN_FAULT_DATA=" + fs::weakly_canonical(data).string()};
    if (!log.empty()) settings.push_back("QUORBIN_FAULT_LOG=" + log.string());
    return settings;
}

// The environment of this process without any QUORBIN_ setting of its own, and the settings.
inline std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    std::vector<std::string> text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e, name = entry.substr(0, entry.find('='));
        bool replaced = name.starts_with("QUORBIN_") || name == "LD_PRELOAD" || name == "COMSPEC";
        if (!replaced) text.push_back(entry);
    }
    text.push_back("QUORBIN_SOUND=off");
    for (const std::string& s : settings) text.push_back(s);
    return text;
}

// The program started in `folder` as the leader of a process group of its own (the library
// kills that group), standard input empty, its output kept in `scratch`; the whole group
// waited for. A run that takes longer than `timeout_ms` is killed.
inline run_result run_tree(const fs::path& folder, const std::vector<std::string>& args,
                           const std::vector<std::string>& settings, const fs::path& scratch,
                           int timeout_ms = 30000) {
    static bool reaper =
        ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0; // orphans of a killed tree come here
    (void)reaper;
    fs::create_directories(scratch);
    fs::path out_path = scratch / "out", err_path = scratch / "err";
    std::vector<std::string> env_text = environment_with(settings), arg_text = args;
    std::vector<char*> env, argv;
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    run_result result;
    if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), env.data()) == 0) {
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                result.timed_out = true;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // The rest of the group, killed with it or left behind.
        ::kill(-pid, SIGKILL);
        while (::waitpid(-pid, &status, 0) > 0 || errno == EINTR) {
        }
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    result.out = bytes_of(out_path).value_or("");
    result.err = bytes_of(err_path).value_or("");
    return result;
}

// A 1.44 MB FAT12 image made by mtools, holding the files; a name ending in "/" is a folder.
inline void make_image(const fs::path& image,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path scratch = image.parent_path() / (image.filename().string() + ".file");
    std::string quoted = "'";
    quoted += image.string();
    quoted += "'";
    ASSERT_EQ(std::system(("mformat -C -f 1440 -i " + quoted + " ::").c_str()), 0);
    for (const auto& [name, bytes] : files) {
        if (name.ends_with("/")) {
            ASSERT_EQ(
                std::system(
                    ("mmd -i " + quoted + " '::" + name.substr(0, name.size() - 1) + "'").c_str()),
                0);
            continue;
        }
        write_bytes(scratch, bytes);
        ASSERT_EQ(
            std::system(
                ("mcopy -i " + quoted + " '" + scratch.string() + "' '::" + name + "'").c_str()),
            0);
    }
    fs::remove(scratch);
}

// Whether a failing point fails its test: QUORBIN_SWEEP_STRICT when it is set, else the build's
// choice (QUORBIN_SWEEP_STRICT_BUILD, set by ctest).
inline bool strict_sweeps() {
    const char* chosen = std::getenv("QUORBIN_SWEEP_STRICT");
    if (!chosen) chosen = std::getenv("QUORBIN_SWEEP_STRICT_BUILD");
    return chosen && std::string(chosen) == "1";
}

} // namespace fault_sweep
