// The C API over the engine. Every argument is checked before any work: a call either does
// everything or changes nothing.
#include <new>

#include "engine/piece_scanner.hpp"
#include "engine/scan.hpp"
#include "letterruns/letterruns.h"

struct letterruns_scanner {
    letterruns::piece_scanner pieces;
};

namespace {

letterruns::scan_functions best_functions() {
    static const letterruns::scan_functions functions =
        letterruns::kernel_functions(letterruns::best_kernel());
    return functions;
}

letterruns_status check_output(letterruns_output* output, std::size_t size) {
    if (output == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    output->lines_length = 0;
    output->progress_length = 0;
    if (output->lines == nullptr ||
        (output->progress == nullptr && output->progress_capacity != 0)) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    if (output->lines_capacity < letterruns::lines_bound(size) ||
        (output->progress != nullptr &&
         output->progress_capacity < letterruns::progress_bound(size))) {
        return LETTERRUNS_ERROR_BUFFER_TOO_SMALL;
    }
    return LETTERRUNS_OK;
}

void set_lengths(letterruns_output* output, letterruns::scanned_sizes written) {
    output->lines_length = written.lines;
    output->progress_length = written.progress;
}

letterruns_status null_pointer(letterruns_output* output) {
    if (output != nullptr) {
        output->lines_length = output->progress_length = 0;
    }
    return LETTERRUNS_ERROR_NULL_POINTER;
}

}  // namespace

extern "C" {

size_t letterruns_lines_bound(size_t size) {
    return letterruns::lines_bound(size);
}

size_t letterruns_progress_bound(size_t size) {
    return letterruns::progress_bound(size);
}

letterruns_status letterruns_scanner_create(letterruns_scanner** scanner) {
    if (scanner == nullptr) {
        return LETTERRUNS_ERROR_NULL_POINTER;
    }
    *scanner = new (std::nothrow) letterruns_scanner{letterruns::piece_scanner(best_functions())};
    return *scanner == nullptr ? LETTERRUNS_ERROR_OUT_OF_MEMORY : LETTERRUNS_OK;
}

letterruns_status letterruns_scanner_feed(letterruns_scanner* scanner, const void* data,
                                          size_t size, letterruns_output* output) {
    if (scanner == nullptr || (data == nullptr && size != 0)) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, size); status != LETTERRUNS_OK) {
        return status;
    }
    set_lengths(output, scanner->pieces.feed(static_cast<const std::uint8_t*>(data), size,
                                             output->lines, output->progress));
    return LETTERRUNS_OK;
}

letterruns_status letterruns_scanner_finish(letterruns_scanner* scanner,
                                            letterruns_output* output) {
    if (scanner == nullptr) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, 0); status != LETTERRUNS_OK) {
        return status;
    }
    set_lengths(output, scanner->pieces.finish(output->lines, output->progress));
    return LETTERRUNS_OK;
}

uint32_t letterruns_scanner_total(const letterruns_scanner* scanner) {
    return scanner == nullptr ? 0 : scanner->pieces.total_bytes_read();
}

void letterruns_scanner_free(letterruns_scanner* scanner) {
    delete scanner;
}

letterruns_status letterruns_scan_part(uint64_t offset, const void* data, size_t size,
                                       letterruns_output* output) {
    if (data == nullptr && size != 0) {
        return null_pointer(output);
    }
    if (const letterruns_status status = check_output(output, size); status != LETTERRUNS_OK) {
        return status;
    }
    if (offset % letterruns::read_request_size != 0) {
        return LETTERRUNS_ERROR_MISALIGNED_OFFSET;
    }
    // The program's total before this part: the offset, wrapped to 32 bits.
    letterruns::piece_scanner part(best_functions(), static_cast<std::uint32_t>(offset));
    const letterruns::scanned_sizes fed =
        part.feed(static_cast<const std::uint8_t*>(data), size, output->lines, output->progress);
    const letterruns::scanned_sizes last =
        part.finish(output->lines + fed.lines,
                    output->progress == nullptr ? nullptr : output->progress + fed.progress);
    set_lengths(output, {fed.lines + last.lines, fed.progress + last.progress});
    return LETTERRUNS_OK;
}

const char* letterruns_kernel(void) {
    static const std::string_view name = letterruns::kernel_name(letterruns::best_kernel());
    return name.data();
}

const char* letterruns_version(void) {
    return LETTERRUNS_VERSION_STRING;
}

const char* letterruns_status_message(letterruns_status status) {
    switch (status) {
        case LETTERRUNS_OK:
            return "success";
        case LETTERRUNS_ERROR_NULL_POINTER:
            return "a required pointer is null";
        case LETTERRUNS_ERROR_MISALIGNED_OFFSET:
            return "the offset is not a multiple of 511";
        case LETTERRUNS_ERROR_BUFFER_TOO_SMALL:
            return "an output buffer is smaller than its bound";
        case LETTERRUNS_ERROR_OUT_OF_MEMORY:
            return "out of memory";
    }
    return "unknown status";
}

}  // extern "C"
