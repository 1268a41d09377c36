// A CUPS scheduler of a test's own, for printing through the real lp: it runs from a temporary
// folder with its own cupsd.conf and cups-files.conf, listens only on its own socket there
// (CUPS_SERVER points lp and lpstat at it, never at a system scheduler), browses nothing, and
// has one queue whose device is a file. The queue's one filter passes the bytes on unchanged:
// with only the scheduler installed, a queue without any filter sends nothing to a file device.
// The scheduler is ended when the object goes, whatever happened.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test_support {

class test_spooler {
  public:
    static constexpr const char* queue = "QUORBIN";

    // Starts the scheduler and makes the queue; false, with why_not() saying why, when this
    // machine cannot run one (no CUPS installed, no permission, ...).
    bool start() {
        for (const char* program : {"/usr/sbin/cupsd", "/usr/sbin/lpadmin", "/usr/bin/lp",
                                    "/usr/bin/lpstat"})
            if (::access(program, X_OK) != 0) return refuse(std::string(program) + " is missing");
        char pattern[] = "/tmp/quorbin-cups-XXXXXX";
        if (!::mkdtemp(pattern)) return refuse("no temporary folder");
        root_ = pattern;
        namespace fs = std::filesystem;
        for (const char* sub : {"etc", "spool", "cache", "state", "log", "tmp", "out", "bin/filter"})
            fs::create_directories(root_ / sub);
        // The scheduler's children run as user lp when it runs as root: they must reach the
        // folder and write the device file.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::permissions(root_ / "out", fs::perms::all);
        write_configuration();
        ::setenv("CUPS_SERVER", (root_ / "cups.sock").c_str(), 1);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGTERM); // never outlives the test
            if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
                ::_exit(126);
            ::execl("/usr/sbin/cupsd", "cupsd", "-f", "-c", (root_ / "cupsd.conf").c_str(), "-s",
                    (root_ / "cups-files.conf").c_str(), nullptr);
            ::_exit(127);
        }
        if (pid_ < 0) return refuse("cupsd cannot be started");
        bool ended = false;
        int status = 0;
        wait_for([&] {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || quiet("lpstat -r") == 0;
        });
        if (ended) pid_ = -1;
        if (ended && WIFEXITED(status) && WEXITSTATUS(status) == 126)
            return refuse("cupsd's output cannot be sent to /dev/null");
        if (ended || quiet("lpstat -r") != 0)
            return refuse("cupsd did not come up (not root, or no permission?)");
        if (quiet("lpadmin -p " + std::string(queue) + " -E -v 'file://" + device().string() +
                  "' -P '" + (root_ / "pass.ppd").string() + "'") != 0)
            return refuse("lpadmin cannot make the queue");
        return true;
    }

    ~test_spooler() { stop(); }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
        ::unsetenv("CUPS_SERVER");
        if (!root_.empty()) std::filesystem::remove_all(root_);
        root_.clear();
    }

    const std::string& why_not() const { return why_not_; }

    // The jobs that completed since the last call, once the queue has nothing left to do, and
    // what the device got from the last of them.
    std::pair<int, std::string> take_jobs() {
        int completed = completed_jobs_;
        wait_for([&] {
            return output_of("lpstat -o " + std::string(queue)).empty() &&
                   count_completed() > completed;
        });
        int made = count_completed() - completed;
        completed_jobs_ += made;
        std::ifstream in(device(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::filesystem::remove(device());
        return {made, bytes};
    }

  private:
    std::filesystem::path device() const { return root_ / "out" / "printer.prn"; }

    bool refuse(std::string why) {
        why_not_ = std::move(why);
        stop();
        return false;
    }

    void write_configuration() {
        std::string r = root_.string();
        std::ofstream(root_ / "cups-files.conf")
            << "FileDevice Yes\nServerRoot " << r << "/etc\nRequestRoot " << r << "/spool\n"
            << "CacheDir " << r << "/cache\nStateDir " << r << "/state\nTempDir " << r << "/tmp\n"
            << "ServerBin " << r << "/bin\nAccessLog " << r << "/log/access_log\n"
            << "ErrorLog " << r << "/log/error_log\nPageLog " << r << "/log/page_log\n";
        std::ofstream(root_ / "cupsd.conf")
            << "Listen " << r << "/cups.sock\nBrowsing No\nWebInterface No\nLogLevel warn\n"
            << "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
            << "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n</Policy>\n";
        // The scheduler's helpers from the system, the one filter from here.
        std::filesystem::create_symlink("/usr/lib/cups/daemon", root_ / "bin/daemon");
        std::filesystem::create_symlink("/usr/lib/cups/backend", root_ / "bin/backend");
        std::filesystem::path filter = root_ / "bin/filter/passthru";
        std::ofstream(filter) << "#!/bin/sh\nexec cat ${6:+\"$6\"}\n";
        std::filesystem::permissions(filter, std::filesystem::perms::owner_all |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
        std::ofstream(root_ / "pass.ppd")
            << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
            << "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
            << "*PCFileName: \"PASS.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(Pass)\"\n"
            << "*ModelName: \"Pass\"\n*ShortNickName: \"Pass\"\n*NickName: \"Pass\"\n"
            << "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n"
            << "*DefaultColorSpace: Gray\n*FileSystem: False\n*Throughput: \"1\"\n"
            << "*cupsFilter: \"application/vnd.cups-raw 0 passthru\"\n"
            << "*cupsFilter: \"text/plain 0 passthru\"\n"
            << "*cupsFilter: \"application/octet-stream 0 passthru\"\n"
            << "*OpenUI *PageSize: PickOne\n*DefaultPageSize: A4\n*PageSize A4: \"\"\n"
            << "*CloseUI: *PageSize\n";
    }

    int count_completed() {
        std::string listing = output_of("lpstat -W completed -o " + std::string(queue));
        int lines = 0;
        for (char c : listing) lines += c == '\n';
        return lines;
    }

    static int quiet(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str());
    }

    static std::string output_of(const std::string& command) {
        std::string text;
        if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;)
                text.append(buffer, n);
            ::pclose(p);
        }
        return text;
    }

    // Polls the condition for up to 20 s; whether it came true.
    template <typename F> static bool wait_for(F condition) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    std::filesystem::path root_;
    pid_t pid_ = -1;
    int completed_jobs_ = 0;
    std::string why_not_;
};

} // namespace test_support
