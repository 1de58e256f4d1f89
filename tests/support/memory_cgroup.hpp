#pragma once

#include <unistd.h>

#include <cstdint>
#include <string>

namespace letterruns_test {

// A memory cgroup made for a test and removed after it: on cgroup v2 (memory.max) where its
// memory controller can be had, else on a v1 memory hierarchy (memory.limit_in_bytes). Empty
// `folder` and a `reason` where the machine offers neither.
class memory_cgroup {
public:
    explicit memory_cgroup(std::uint64_t limit);
    ~memory_cgroup() {
        if (!folder.empty()) {
            rmdir(folder.c_str());
        }
    }
    memory_cgroup(const memory_cgroup&) = delete;
    memory_cgroup& operator=(const memory_cgroup&) = delete;

    // In the forked child: moves it into the group.
    bool enter() const { return write_to(folder + "/cgroup.procs", std::to_string(getpid())); }

    std::string folder;
    std::string reason;

private:
    static bool write_to(const std::string& path, const std::string& text);
    bool make(const std::string& path, const char* limit_file, std::uint64_t limit);
};

}  // namespace letterruns_test
