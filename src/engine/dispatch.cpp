/*
 * Finds once which scan kernels this build and CPU can run, and hands out each kernel's set of
 * functions. Kernels that work only chunk by chunk get their block, located and counting entries
 * from loops over their per-chunk functions. The detected list is built on first use, kept in a
 * function-local static, and ordered so that its last entry is the one preferred. A kernel asked
 * for that is not in the list gets the scalar set, so callers never reach instructions the CPU
 * lacks.
 */
#include <algorithm>
#include <array>

#include "engine/constants.hpp"
#include "engine/kernel_checks.hpp"
#include "engine/kernels.hpp"
#include "engine/scan.hpp"

namespace letterruns {

namespace {

// Room for eight, one per kernel detect_kernels can add; count says how many entries of kernels
// are filled.
struct kernel_set {
    std::array<scan_kernel, 8> kernels{};
    std::size_t count = 0;
};

kernel_set detect_kernels() {
    kernel_set found;
    // Scalar and SWAR always come first, so the list is never empty and best_kernel's back()
    // always has an entry; later entries are wider kernels, appended only when built and, on x86,
    // only when the CPU reports their instruction sets.
    found.kernels[found.count++] = scan_kernel::scalar;
    found.kernels[found.count++] = scan_kernel::swar;
#if defined(LETTERRUNS_NEON_KERNEL)
    found.kernels[found.count++] = scan_kernel::neon;  // part of every ARM64 CPU
#endif
#if defined(LETTERRUNS_SIMD128_KERNEL)
    // A WebAssembly module built with SIMD instructions loads only where they run.
    found.kernels[found.count++] = scan_kernel::simd128;
#endif
#if defined(LETTERRUNS_X86_KERNELS)
    // Each kernel's instruction sets are listed once, in src/CMakeLists.txt.
    __builtin_cpu_init();
    // Part of every x86-64 CPU, and of every x86 CPU that runs a supported 32-bit Windows.
    if (LETTERRUNS_CPU_RUNS_SSE2) {
        found.kernels[found.count++] = scan_kernel::sse2;
    }
    if (LETTERRUNS_CPU_RUNS_AVX2) {
        found.kernels[found.count++] = scan_kernel::avx2;
    }
#endif
#if defined(LETTERRUNS_AVX512_KERNELS)
    if (LETTERRUNS_CPU_RUNS_AVX512BW) {
        found.kernels[found.count++] = scan_kernel::avx512bw;
    }
    if (LETTERRUNS_CPU_RUNS_AVX512VBMI2) {
        found.kernels[found.count++] = scan_kernel::avx512vbmi2;
    }
#endif
    return found;
}

const kernel_set& detected_kernels() {
    // Initialised once, on the first call from any thread; the CPU is probed only that once.
    static const kernel_set found = detect_kernels();
    return found;
}

}  // namespace

std::string_view kernel_name(scan_kernel kernel) {
    switch (kernel) {
        case scan_kernel::scalar:
            return "scalar";
        case scan_kernel::swar:
            return "swar";
        case scan_kernel::neon:
            return "neon";
        case scan_kernel::simd128:
            return "simd128";
        case scan_kernel::sse2:
            return "sse2";
        case scan_kernel::avx2:
            return "avx2";
        case scan_kernel::avx512bw:
            return "avx512bw";
        case scan_kernel::avx512vbmi2:
            return "avx512vbmi2";
    }
    // Reached only by a value outside the named kernels.
    return "unknown";
}

std::span<const scan_kernel> available_kernels() {
    const kernel_set& found = detected_kernels();
    return {found.kernels.data(), found.count};
}

scan_kernel best_kernel() {
    // The last one appended: on an x86 CPU with AVX2 but without AVX-512BW, that is avx2.
    return available_kernels().back();
}

namespace {

// The block form of a kernel that works chunk by chunk.
template <scan_function scan>
std::size_t scan_each_chunk(const std::uint8_t* chunks, std::size_t count, std::uint8_t* out) {
    std::size_t written = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Chunks lie back to back, chunk_size bytes apart, and each one's lines follow the
        // previous ones' in out; the total is the bytes written.
        written += scan(chunks + i * chunk_size, chunk_size, out + written);
    }
    return written;
}

// The block form with offsets of a kernel that works chunk by chunk.
template <scan_function scan, scan_offsets_function offsets>
block_written scan_each_chunk_located(const std::uint8_t* chunks, std::size_t count,
                                      std::uint8_t* out, std::uint64_t at, std::uint64_t* located) {
    block_written written{0, 0};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* chunk = chunks + i * chunk_size;
        // Lines and offsets keep separate counts, each advancing its own cursor; at + i *
        // chunk_size is the input offset of chunk i, so at 1022 and i 2 give 2044.
        written.lines += scan(chunk, chunk_size, out + written.lines);
        written.offsets +=
            offsets(chunk, chunk_size, at + i * chunk_size, located + written.offsets);
    }
    return written;
}

// The six entries in the order the braces give: chunk scan, its block loop, offsets, the located
// block loop, chunk count and block count.
template <scan_function scan, scan_offsets_function offsets, count_function count,
          count_block_function count_block>
constexpr scan_functions chunk_by_chunk{scan,    scan_each_chunk<scan>,
                                        offsets, scan_each_chunk_located<scan, offsets>,
                                        count,   count_block};

// The count of whole chunks of a kernel without one of its own.
template <count_function count>
std::size_t count_chunk_by_chunk(const std::uint8_t* chunks, std::size_t chunk_count) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < chunk_count; ++i) {
        bytes += count(chunks + i * chunk_size, chunk_size);
    }
    return bytes;
}

}  // namespace

scan_functions kernel_functions(scan_kernel kernel) {
    // A kernel this CPU cannot run would end the process on its first instruction.
    const std::span<const scan_kernel> usable = available_kernels();
    if (std::find(usable.begin(), usable.end(), kernel) == usable.end()) {
        // Scalar has no block count of its own, so that too comes from the chunk loop.
        return chunk_by_chunk<scan_chunk_scalar, find_offsets_scalar, count_chunk_scalar,
                              count_chunk_by_chunk<count_chunk_scalar>>;
    }
    switch (kernel) {
        case scan_kernel::swar:
            return chunk_by_chunk<scan_chunk_swar, find_offsets_swar, count_chunk_swar,
                                  count_block_swar>;
#if defined(LETTERRUNS_NEON_KERNEL)
        case scan_kernel::neon:
            return chunk_by_chunk<scan_chunk_neon, find_offsets_neon, count_chunk_neon,
                                  count_block_neon>;
#endif
#if defined(LETTERRUNS_SIMD128_KERNEL)
        case scan_kernel::simd128:
            return chunk_by_chunk<scan_chunk_simd128, find_offsets_simd128, count_chunk_simd128,
                                  count_block_simd128>;
#endif
#if defined(LETTERRUNS_X86_KERNELS)
        case scan_kernel::sse2:
            return chunk_by_chunk<scan_chunk_sse2, find_offsets_sse2, count_chunk_sse2,
                                  count_block_sse2>;
        case scan_kernel::avx2:
            // AVX2 and both AVX-512 kernels supply their own block and located block functions in
            // place of the per-chunk loops.
            return {scan_chunk_avx2,         scan_block_avx2,  find_offsets_avx2,
                    scan_block_located_avx2, count_chunk_avx2, count_block_avx2};
#endif
#if defined(LETTERRUNS_AVX512_KERNELS)
        case scan_kernel::avx512bw:
            return {scan_chunk_avx512bw,         scan_block_avx512bw,  find_offsets_avx512bw,
                    scan_block_located_avx512bw, count_chunk_avx512bw, count_block_avx512bw};
        case scan_kernel::avx512vbmi2:
            return {scan_chunk_avx512vbmi2,   scan_block_avx512vbmi2,
                    find_offsets_avx512vbmi2, scan_block_located_avx512vbmi2,
                    count_chunk_avx512vbmi2,  count_block_avx512vbmi2};
#endif
        // Scalar itself, and any kernel whose case this build leaves out, take the scalar set.
        default:
            return chunk_by_chunk<scan_chunk_scalar, find_offsets_scalar, count_chunk_scalar,
                                  count_chunk_by_chunk<count_chunk_scalar>>;
    }
}

}  // namespace letterruns
