/*
 * Works out how many bytes this process may still use before its memory cgroup's limit, on Linux
 * from /proc and the cgroup files; other systems always report no limit. memory_cgroup reads
 * /proc/self/cgroup for the process's group path and /proc/self/mountinfo for where that hierarchy
 * is mounted, which gives a folder. memory_left_in_cgroup then reads limit, usage and memory.stat
 * from that folder. For cgroup v1 it reads them once. For v2 it reads them at each ancestor and
 * keeps the smallest room left. Any file that cannot be read or parsed counts as no limit rather
 * than as an error.
 */
#include "platform/memory_limit.hpp"

#include <algorithm>
#include <string>
#include <string_view>

#if defined(__linux__)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace letterruns {

#if defined(__linux__)

namespace {

// A small file of /proc or a cgroup's, whole; empty when it cannot be read.
std::string read_small_file(const std::string& path) {
    std::string text;
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return text;
    }
    char block[4096];
    // Reads until the end of the file or a failed read; a failure returns whatever arrived before
    // it.
    for (ssize_t got; (got = read(file, block, sizeof block)) > 0;) {
        text.append(block, static_cast<std::size_t>(got));
    }
    close(file);
    return text;
}

// The number at the start of `text`; no_memory_limit where there is none ("max").
std::uint64_t number_in(std::string_view text) {
    // A first character that is not a digit, such as the "max" of memory.max, means no limit;
    // "536870912\n" gives 536870912.
    if (text.empty() || text[0] < '0' || text[0] > '9') {
        return no_memory_limit;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    }
    return value;
}

// The value of `key` in a file of "key value" lines (memory.stat); 0 where it is absent.
std::uint64_t stat_value(const std::string& stat, std::string_view key) {
    for (std::size_t line = 0; line < stat.size();) {
        const std::size_t end = std::min(stat.find('\n', line), stat.size());
        const std::string_view entry(stat.data() + line, end - line);
        // The space after the key keeps a shorter key from matching a longer one that starts with
        // it, such as "file" against "file_mapped 0".
        if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == ' ') {
            const std::uint64_t value = number_in(entry.substr(key.size() + 1));
            // A value that does not start with a digit counts as absent.
            return value == no_memory_limit ? 0 : value;
        }
        line = end + 1;
    }
    return 0;
}

// The `index`th space-separated field of `line`.
std::string_view field(std::string_view line, std::size_t index) {
    // field("a b c", 2) skips two spaces and gives "c"; a line with fewer fields gives an empty
    // view.
    for (; index > 0; --index) {
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) {
            return {};
        }
        line.remove_prefix(space + 1);
    }
    return line.substr(0, line.find(' '));
}

// Whether the comma-separated `list` holds `name`.
bool listed(std::string_view list, std::string_view name) {
    while (!list.empty()) {
        // For "cpu,memory" and "memory": "cpu" fails, "cpu," is dropped, then "memory" matches.
        const std::size_t comma = std::min(list.find(','), list.size());
        if (list.substr(0, comma) == name) {
            return true;
        }
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
    return false;
}

struct cgroup_place {
    std::string folder;  // empty where the process's memory cgroup cannot be found
    std::string mount;   // the hierarchy's mount point
    bool version_one = false;
};

// The folder of this process's memory cgroup: a v1 hierarchy with the memory controller where
// one is mounted, else the v2 one.
cgroup_place memory_cgroup() {
    const std::string groups = read_small_file("/proc/self/cgroup");
    const std::string mounts = read_small_file("/proc/self/mountinfo");
    std::string v1_path;
    std::string v2_path;
    for (std::size_t line = 0; line < groups.size();) {
        const std::size_t end = std::min(groups.find('\n', line), groups.size());
        const std::string_view entry(groups.data() + line, end - line);
        // "ID:CONTROLLERS:PATH"
        const std::size_t first = entry.find(':');
        const std::size_t second = entry.find(':', first + 1);
        if (first != std::string_view::npos && second != std::string_view::npos) {
            const std::string_view controllers = entry.substr(first + 1, second - first - 1);
            const std::string path(entry.substr(second + 1));
            // The v2 line has ID 0 and no controllers ("0::/user.slice"); a v1 line names its
            // controllers ("4:memory:/user.slice").
            if (entry.substr(0, first) == "0" && controllers.empty()) {
                v2_path = path;
            } else if (listed(controllers, "memory")) {
                v1_path = path;
            }
        }
        line = end + 1;
    }
    cgroup_place v2_place;
    for (std::size_t line = 0; line < mounts.size();) {
        const std::size_t end = std::min(mounts.find('\n', line), mounts.size());
        const std::string_view entry(mounts.data() + line, end - line);
        line = end + 1;
        // "ID PARENT DEVICE ROOT MOUNT_POINT OPTIONS [TAGS] - TYPE SOURCE SUPER_OPTIONS"
        const std::size_t dash = entry.find(" - ");
        if (dash == std::string_view::npos) {
            continue;
        }
        const std::string_view type = field(entry.substr(dash + 3), 0);
        const bool v1 = type == "cgroup" && listed(field(entry.substr(dash + 3), 2), "memory");
        if (!v1 && type != "cgroup2") {
            continue;
        }
        const std::string& path = v1 ? v1_path : v2_path;
        const std::string_view root = field(entry, 3);
        // ROOT is the part of the hierarchy seen at this mount; a group below it lies inside the
        // mount.
        if (path.empty() || !(root == "/" || path.starts_with(root))) {
            continue;
        }
        const std::string mount(field(entry, 4));
        // With root "/docker/abc", path "/docker/abc/x" and mount "/sys/fs/cgroup", the folder is
        // "/sys/fs/cgroup/x". With root "/" the whole path is appended.
        cgroup_place place{mount + path.substr(root == "/" ? 0 : root.size()), mount, v1};
        // A v1 memory mount wins at once; a v2 one is kept and used only when no v1 one follows.
        if (v1) {
            return place;
        }
        v2_place = place;
    }
    return v2_place;
}

std::uint64_t left_under(std::uint64_t limit, std::uint64_t usage, std::uint64_t file_cache) {
    // With limit 1000, usage 700 and file cache 200, 500 is held and 500 left. The min keeps a
    // cache larger than usage from wrapping around. Usage above the limit leaves 0.
    const std::uint64_t held = usage - std::min(usage, file_cache);
    return limit > held ? limit - held : 0;
}

}  // namespace

std::uint64_t memory_left_in_cgroup() {
    const cgroup_place place = memory_cgroup();
    if (place.folder.empty()) {
        return no_memory_limit;
    }
    if (place.version_one) {
        const std::string stat = read_small_file(place.folder + "/memory.stat");
        // In v1 this one value already covers the group and its ancestors; 0 (absent or
        // unreadable) is taken as no limit.
        const std::uint64_t limit = stat_value(stat, "hierarchical_memory_limit");
        const std::uint64_t usage =
            number_in(read_small_file(place.folder + "/memory.usage_in_bytes"));
        if (limit == 0 || usage == no_memory_limit) {
            return no_memory_limit;
        }
        return left_under(
            limit, usage,
            stat_value(stat, "total_inactive_file") + stat_value(stat, "total_active_file"));
    }
    // Each group up to the hierarchy's root, which has no limit of its own.
    std::uint64_t left = no_memory_limit;
    // Each round drops the last path component: "/sys/fs/cgroup/a/b", then "/sys/fs/cgroup/a". It
    // stops at the mount point, so the root group is never read.
    for (std::string folder = place.folder; folder.size() > place.mount.size();
         folder.erase(folder.find_last_of('/'))) {
        const std::uint64_t limit = number_in(read_small_file(folder + "/memory.max"));
        // A level set to "max", or whose file cannot be read, adds no bound.
        if (limit == no_memory_limit) {
            continue;
        }
        const std::string stat = read_small_file(folder + "/memory.stat");
        left = std::min(
            left, left_under(limit, number_in(read_small_file(folder + "/memory.current")),
                             stat_value(stat, "inactive_file") + stat_value(stat, "active_file")));
    }
    // Still no_memory_limit when no level on the way sets a limit.
    return left;
}

#else

std::uint64_t memory_left_in_cgroup() {
    return no_memory_limit;
}

#endif

}  // namespace letterruns
