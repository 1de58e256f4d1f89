/*
 * Runs one input through a read loop: each read lands just after any partial chunk left by the one
 * before, the whole chunks are scanned into the output buffer (chunk by chunk for a terminal,
 * otherwise as one block), and the leftover bytes move back before the read place. Progress lines
 * and lines collect in their own buffers and leave through flush_output, progress first. run
 * resets the lengths, limits and held-input count that the other methods share, so it must come
 * before any of them.
 */
#include "reader/stream_reader.hpp"

#include <cstring>
#include <limits>

#include "engine/piece_scanner.hpp"
#include "engine/progress.hpp"

namespace letterruns {

int stream_reader::run(stream_io& io, scan_functions scan, std::uint32_t start_total) {
    io_ = &io;
    scan_ = scan;
    terminal_output_ = io.output_is_terminal();
    total_bytes_read_ = byte_total{start_total};
    output_length_ = 0;
    progress_length_ = 0;
    // Where the order of the two streams is seen, most_held_input_ is the largest size_t, so the
    // check before each read never flushes; lines leave instead when the smaller output room
    // cannot take another read's chunks.
    const bool order_seen = terminal_output_ || io.output_shares_diagnostics();
    output_room_ = order_seen ? read_output_size : output_buffer_size;
    most_held_input_ = order_seen ? std::numeric_limits<std::size_t>::max() : held_input_limit;
    hold_progress_ = !order_seen && io.input_is_file();
    held_input_ = 0;

    // Every read lands at read_at; the `waiting` bytes of a partial chunk lie just before it.
    std::uint8_t* const read_at = input_buffer_ + read_place;
    std::size_t waiting = 0;
    int read_error = 0;
    for (;;) {
        // With held_input_limit of four reads, the fifth read first writes what the four before it
        // produced.
        if (held_input_ + read_size > most_held_input_ && !flush_output()) {
            return exit_failure;
        }
        const read_result got = io.read_input(read_at, read_size);
        if (got.error != 0) {
            read_error = got.error;
            break;
        }
        if (got.count == 0) {
            break;
        }
        held_input_ += got.count;
        // Because chunks starts `waiting` bytes before read_at, the partial chunk and the new
        // bytes form one run; available mod chunk_size bytes stay over.
        const std::uint8_t* const chunks = read_at - waiting;
        const std::size_t available = waiting + got.count;
        const std::size_t whole_chunks = available / chunk_size;
        if (!scan_whole_chunks(chunks, whole_chunks)) {
            return exit_failure;
        }
        waiting = available - whole_chunks * chunk_size;
        // memmove, as the source and destination may overlap; read_place >= chunk_size leaves room
        // for the leftover before read_at.
        std::memmove(read_at - waiting, chunks + whole_chunks * chunk_size, waiting);
        // Progress is held only where the order goes unseen and the input is a file; otherwise it
        // leaves after every read.
        if (!hold_progress_) {
            flush_progress();
        }
        if (terminal_output_ && !flush_output()) {
            return exit_failure;
        }
    }

    // The input ended, or failed, inside a chunk: what arrived is a chunk of its own.
    if (waiting != 0 && !scan_chunk(read_at - waiting, waiting)) {
        return exit_failure;
    }
    if (!flush_output()) {
        return exit_failure;
    }
    // A read error is reported only after what arrived before it has been scanned and written.
    if (read_error != 0) {
        report_error(io, "read", read_error);
        return exit_failure;
    }
    return exit_success;
}

bool stream_reader::scan_whole_chunks(const std::uint8_t* chunks, std::size_t count) {
    if (terminal_output_) {
        // Chunk by chunk, for the order in which a person sees lines and progress.
        for (std::size_t i = 0; i < count; ++i) {
            if (!scan_chunk(chunks + i * chunk_size, chunk_size)) {
                return false;
            }
        }
        return true;
    }
    if (count == 0) {
        return true;
    }
    // One check against the worst case, count times max_chunk_output, covers the whole block, so
    // the block scan cannot overrun the output room.
    if (output_room_ - output_length_ < count * max_chunk_output && !flush_output()) {
        return false;
    }
    const scanned_sizes written = letterruns::scan_whole_chunks(
        scan_, chunks, count, total_bytes_read_, output_buffer_ + output_length_,
        progress_buffer_ + progress_length_);
    output_length_ += written.lines;
    progress_length_ += written.progress;
    return true;
}

bool stream_reader::scan_chunk(const std::uint8_t* chunk, std::size_t n) {
    // A chunk that completes a progress step adds its progress line before its own lines are
    // scanned.
    if (total_bytes_read_.add_chunk(n)) {
        // A person at a terminal sees earlier chunks' lines before this progress line, and this
        // line at once.
        if (terminal_output_ && !flush_output()) {
            return false;
        }
        progress_length_ +=
            format_progress_line(total_bytes_read_.value(), progress_buffer_ + progress_length_);
        if (terminal_output_) {
            flush_progress();
        }
    }
    if (output_room_ - output_length_ < max_chunk_output && !flush_output()) {
        return false;
    }
    output_length_ += scan_.chunk(chunk, n, output_buffer_ + output_length_);
    return true;
}

// Progress lines always leave before the lines of their chunks.
bool stream_reader::flush_output() {
    // Progress leaves first, and held_input_ restarts, because it counts the input read since the
    // last write of lines.
    flush_progress();
    held_input_ = 0;
    if (output_length_ == 0) {
        return true;
    }
    const int error = io_->write_output(output_buffer_, output_length_);
    // The length resets even when the write fails, and the failure ends the run.
    output_length_ = 0;
    if (error != 0) {
        report_error(*io_, "write", error);
        return false;
    }
    return true;
}

void stream_reader::flush_progress() {
    if (progress_length_ != 0) {
        io_->write_diagnostic(progress_buffer_, progress_length_);
        progress_length_ = 0;
    }
}

}  // namespace letterruns
