/* Standard input through a letterruns scanner in the manner of zlib: fixed buffers of odd sizes
 * for the input and for each output, the least room for the output, emptied whenever a call
 * asks for room. Lines to standard output, progress lines to standard error, as the letterruns
 * program writes them. */
#include <letterruns/letterruns.h>
#include <stdio.h>
#include <unistd.h>

static int write_all(int descriptor, const void* data, size_t size) {
    const char* next = data;
    while (size > 0) {
        const ssize_t written = write(descriptor, next, size);
        if (written < 0) {
            return -1;
        }
        next += written;
        size -= (size_t)written;
    }
    return 0;
}

static int empty(letterruns_out_buffer* out) {
    const int failed = write_all(2, out->progress, out->progress_pos) ||
                       write_all(1, out->lines, out->lines_pos);
    out->lines_pos = out->progress_pos = 0;
    return failed;
}

static int fail(const char* what, letterruns_status status) {
    fprintf(stderr, "fixed_consumer: %s: %s\n", what, letterruns_status_message(status));
    return 1;
}

int main(void) {
    static unsigned char input[3001];
    static unsigned char lines[LETTERRUNS_STREAM_LINES_ROOM];
    static char progress[LETTERRUNS_STREAM_PROGRESS_ROOM];
    letterruns_out_buffer out = {lines, sizeof lines, 0, progress, sizeof progress, 0};
    letterruns_scanner* scanner = NULL;
    letterruns_status status = letterruns_scanner_create(&scanner);
    if (status != LETTERRUNS_OK) {
        return fail("create", status);
    }
    for (;;) {
        const ssize_t got = read(0, input, sizeof input);
        if (got < 0) {
            perror("fixed_consumer: read");
            return 1;
        }
        if (got == 0) {
            break;
        }
        letterruns_in_buffer in = {input, (size_t)got, 0};
        while (in.pos < in.size) {
            status = letterruns_scanner_stream(scanner, &in, &out);
            if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
                if (empty(&out) != 0) {
                    perror("fixed_consumer: write");
                    return 1;
                }
            } else if (status != LETTERRUNS_OK) {
                return fail("stream", status);
            }
        }
    }
    status = letterruns_scanner_stream_end(scanner, &out);
    if (status == LETTERRUNS_ERROR_BUFFER_TOO_SMALL) {
        if (empty(&out) != 0) {
            perror("fixed_consumer: write");
            return 1;
        }
        status = letterruns_scanner_stream_end(scanner, &out);
    }
    if (status != LETTERRUNS_OK) {
        return fail("end", status);
    }
    if (empty(&out) != 0) {
        perror("fixed_consumer: write");
        return 1;
    }
    letterruns_scanner_free(scanner);
    return 0;
}
