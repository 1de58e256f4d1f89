/*
 * Creates a memory cgroup for this process with a byte limit. It tries the cgroup v2 mounts first,
 * then a child of the process's own v1 memory cgroup. Each failed attempt records why in reason.
 * make sets folder only once both the directory and its limit file are in place, so the destructor
 * removes only a group that was actually made.
 */
#include "support/memory_cgroup.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstring>

#include "support/process_runner.hpp"

namespace letterruns_test {

memory_cgroup::memory_cgroup(std::uint64_t limit) {
    const std::string name = "letterruns_test_" + std::to_string(getpid());
    for (const std::string mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        struct statfs about {};
        // Skips a path that is missing or is not a cgroup v2 mount.
        if (statfs(mount.c_str(), &about) != 0 || about.f_type != CGROUP2_SUPER_MAGIC) {
            continue;
        }
        // A child of the hierarchy's root, where the controller can be handed down even
        // though the root holds processes (it stays handed down after the test).
        if (read_file(mount + "/cgroup.controllers").find("memory") == std::string::npos ||
            !write_to(mount + "/cgroup.subtree_control", "+memory")) {
            reason = mount + " (cgroup v2) offers no memory controller here";
            continue;
        }
        if (make(mount + "/" + name, "memory.max", limit)) {
            return;
        }
    }
    // v1: a child of the cgroup this test runs in.
    const std::string v1 = "/sys/fs/cgroup/memory";
    const std::string groups = read_file("/proc/self/cgroup");
    const std::size_t at = groups.find(":memory:/");
    struct statfs about {};
    if (at != std::string::npos && statfs(v1.c_str(), &about) == 0 &&
        about.f_type == CGROUP_SUPER_MAGIC) {
        // Starting 8 characters past the match keeps the path's leading slash, so a line
        // "4:memory:/" gives "/". Removing the trailing slash then leaves it empty, and the group
        // lands directly under the hierarchy.
        std::string own = groups.substr(at + 8, groups.find('\n', at) - at - 8);
        if (own.back() == '/') {
            own.pop_back();
        }
        if (make(v1 + own + "/" + name, "memory.limit_in_bytes", limit)) {
            return;
        }
    }
    // Keeps the last specific reason when one was recorded.
    if (reason.empty()) {
        reason = "no writable cgroup v2 or v1 memory hierarchy";
    }
}

bool memory_cgroup::write_to(const std::string& path, const std::string& text) {
    const int file = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    // Counts as written only when a single write call takes the whole text.
    const bool written =
        file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (file >= 0) {
        close(file);
    }
    return written;
}

bool memory_cgroup::make(const std::string& path, const char* limit_file, std::uint64_t limit) {
    if (mkdir(path.c_str(), 0755) != 0) {
        reason = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    if (!write_to(path + "/" + limit_file, std::to_string(limit))) {
        reason = "cannot set " + path + "/" + limit_file;
        // Removes the empty directory so that a half-made group is not left behind.
        rmdir(path.c_str());
        return false;
    }
    folder = path;
    return true;
}

}  // namespace letterruns_test
