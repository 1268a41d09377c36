// Runs the real quorbin with arguments, in a folder, with settings of the environment added, and
// gives back its status and what it wrote on each stream.
#pragma once

#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace commands_test {

struct run_result {
    int status = -1; // the exit status; 128 + the signal when it was killed
    std::string out, err;
};

inline std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `settings` are NAME=VALUE lines added to (or replacing those of) this process's environment.
inline run_result run_quorbin(const std::filesystem::path& folder, const std::vector<std::string>& args,
                              const std::vector<std::string>& settings = {}, const std::string& input = {}) {
    std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                    ("quorbin-run-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    std::filesystem::path in_path = scratch / "in", out_path = scratch / "out", err_path = scratch / "err";
    std::ofstream(in_path, std::ios::binary) << input;

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e, name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const std::string& s : settings) replaced |= s.substr(0, s.find('=')) == name;
        if (!replaced) env_text.push_back(entry);
    }
    for (const std::string& s : settings) env_text.push_back(s);
    std::vector<char*> env, argv{const_cast<char*>(QUORBIN_PROGRAM)};
    for (std::string& s : env_text) env.push_back(s.data());
    env.push_back(nullptr);
    std::vector<std::string> arg_text = args;
    for (std::string& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    run_result result;
    if (posix_spawn(&pid, QUORBIN_PROGRAM, &actions, nullptr, argv.data(), env.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = read_whole(out_path);
    result.err = read_whole(err_path);
    std::filesystem::remove_all(scratch);
    return result;
}

// The time now, local, as the programs record it ("YYYY-MM-DD HH:MM:SS").
inline std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

} // namespace commands_test
