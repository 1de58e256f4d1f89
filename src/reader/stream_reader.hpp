#pragma once

#include <cstdint>

#include "engine/constants.hpp"
#include "engine/progress.hpp"
#include "engine/scan.hpp"
#include "platform/buffer_memory.hpp"
#include "platform/stream_io.hpp"
#include "reader/exit_status.hpp"

namespace letterruns {

// Reads the input, cuts it into chunks at input offsets that are multiples of
// chunk_size, scans each chunk, and writes lines, progress and errors. Its buffers are
// fixed, set up by the constructor; one reader can run any number of streams, one after another.
class stream_reader {
public:
    // Returns the process exit status. The input starts at a chunk border, after `start_total`
    // bytes that others have read and counted (0 for a whole input).
    int run(stream_io& io, scan_functions scan, std::uint32_t start_total = 0);

    // Reads of 256 KiB, each into the same page-aligned place, so that for a file both the
    // destination and the file offset of every read are page-aligned, as the operating system
    // copies fastest (docs/performance.md has the sizes tried). Lines and progress lines leave
    // only after a whole read: the parallel reader writes at the same borders.
    static constexpr std::size_t read_size = 256 * 1024;

    // Where no one sees in what order the two streams were written, lines wait for the reads
    // of up to 1 MiB of input and leave before the read that would take them further: a quarter
    // of the writes (docs/performance.md). From a file, whose reads never wait, progress lines
    // wait with them; from a pipe they leave after each read, as a slow writer may keep the
    // next read waiting. Where someone sees the order, as before, lines leave once the output
    // buffer has no room for another read's: one thread's order is kept.
    static constexpr std::size_t held_input_limit = 4 * read_size;

private:
    bool scan_whole_chunks(const std::uint8_t* chunks, std::size_t count);
    bool scan_chunk(const std::uint8_t* chunk, std::size_t n);
    bool flush_output();
    void flush_progress();

    stream_io* io_ = nullptr;
    scan_functions scan_{};
    bool terminal_output_ = false;
    byte_total total_bytes_read_;
    std::size_t output_length_ = 0;
    std::size_t progress_length_ = 0;
    // The part of the output buffer in use, and the input read since the last write of lines
    // with the most it may reach: both set for the streams at the start of each run.
    std::size_t output_room_ = 0;
    std::size_t held_input_ = 0;
    std::size_t most_held_input_ = 0;
    bool hold_progress_ = false;

    // A partial chunk waits just before the place where every read lands for the rest of its
    // bytes.
    static constexpr std::size_t read_place = 4096;
    static_assert(read_place >= chunk_size);
    // The whole chunks a read can complete, its own bytes and a partial chunk's before them,
    // and those of the input that lines may wait for.
    static constexpr std::size_t chunks_per_read = (read_place + read_size) / chunk_size;
    static constexpr std::size_t chunks_held = (read_place + held_input_limit) / chunk_size;
    // One read's whole chunks are scanned as one block, into an output buffer with room for
    // them: one read's lines where the streams' order is seen, else those of all held input.
    static constexpr std::size_t read_output_size = chunks_per_read * max_chunk_output;
    static constexpr std::size_t output_buffer_size = chunks_held * max_chunk_output;
    // The kernels read chunk_buffer_size + scan_slack bytes from the last chunk's start.
    static constexpr std::size_t input_buffer_size =
        read_place + read_size + chunk_buffer_size - chunk_size + scan_slack;
    // Input (page-aligned at its start), the progress lines of the input that they may wait
    // for, written together (one system call instead of one a line), and output.
    static constexpr std::size_t progress_place = round_to_cache_line(input_buffer_size);
    static constexpr std::size_t output_place =
        progress_place + round_to_cache_line(chunks_held * max_progress_line);
    static constexpr std::size_t memory_size = output_place + output_buffer_size + scan_slack;
    // Populated at start up to the room for one read's lines: every run uses that much, and a
    // page faulted in costs more than a populated one. Only an input of more than a read
    // reaches the rest, which faults in as lines first reach it.
    buffer_memory memory_{memory_size, false, output_place + read_output_size + scan_slack};
    std::uint8_t* const input_buffer_ = memory_.data();
    std::uint8_t* const output_buffer_ = memory_.data() + output_place;
    char* const progress_buffer_ = reinterpret_cast<char*>(memory_.data() + progress_place);
};

}  // namespace letterruns
