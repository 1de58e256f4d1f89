#pragma once

#include <cstdint>

namespace letterruns {

inline constexpr std::uint64_t no_memory_limit = UINT64_MAX;

// The bytes this process may still fault in before its memory cgroup's limit: the tightest of
// its own group and those above it (cgroup v2 memory.max, or v1's hierarchical limit), with
// the file cache counted as free, since the operating system reclaims that before it kills. No
// limit where none is set or none can be read. Such a limit is not an error a call returns: memory
// faulted in past it, even by MADV_POPULATE_WRITE, brings the cgroup's OOM killer.
std::uint64_t memory_left_in_cgroup();

}  // namespace letterruns
