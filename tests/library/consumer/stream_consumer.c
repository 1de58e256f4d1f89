/* Standard input through a letterruns scanner, piece by piece as reads deliver it: lines to
 * standard output, progress lines to standard error, as the letterruns program writes them. */
#include <letterruns/letterruns.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* Reads standard input in pieces of at most piece_size bytes and hands each piece to a letterruns
   scanner's feed call; once read reports end of input, it calls the scanner's finish call instead.
   After every call it writes the progress text that call left in output to standard error, then
   the lines to standard output. The two output buffers are allocated once, before the scanner
   exists, and are reused by every call. */
enum { piece_size = 65536 };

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

static int emit(const letterruns_output* output) {
    return write_all(2, output->progress, output->progress_length) ||
           write_all(1, output->lines, output->lines_length);
}

int main(void) {
    static unsigned char piece[piece_size];
    letterruns_output output = {0};
    /* Bounds for the largest piece a read can return, so every feed call here has the room it
       needs; the finish call is given the same room. */
    output.lines_capacity = letterruns_lines_bound(piece_size);
    output.progress_capacity = letterruns_progress_bound(piece_size);
    output.lines = malloc(output.lines_capacity);
    output.progress = malloc(output.progress_capacity);
    letterruns_scanner* scanner = NULL;
    if (output.lines == NULL || output.progress == NULL ||
        letterruns_scanner_create(&scanner) != LETTERRUNS_OK) {
        fputs("stream_consumer: out of memory\n", stderr);
        return 1;
    }
    for (;;) {
        const ssize_t got = read(0, piece, sizeof piece);
        if (got < 0) {
            perror("stream_consumer: read");
            return 1;
        }
        /* A zero-byte read is end of input: finish gives what the scanner still holds, and that
           output is emitted like any other before the loop breaks. */
        const letterruns_status status =
            got == 0 ? letterruns_scanner_finish(scanner, &output)
                     : letterruns_scanner_feed(scanner, piece, (size_t)got, &output);
        if (status != LETTERRUNS_OK) {
            fprintf(stderr, "stream_consumer: %s\n", letterruns_status_message(status));
            return 1;
        }
        if (emit(&output) != 0) {
            perror("stream_consumer: write");
            return 1;
        }
        if (got == 0) {
            break;
        }
    }
    letterruns_scanner_free(scanner);
    free(output.lines);
    free(output.progress);
    return 0;
}
