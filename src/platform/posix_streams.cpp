#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/standard_streams.hpp"

namespace letterruns {

namespace {

// A descriptor that someone else made non-blocking is waited on rather than read as failed.
void wait_until_ready(int descriptor, short events) {
    pollfd ready{descriptor, events, 0};
    while (poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
}

int write_all(int descriptor, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size != 0) {
        const ssize_t written = write(descriptor, next, size);
        if (written >= 0) {
            next += written;
            size -= static_cast<std::size_t>(written);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_until_ready(descriptor, POLLOUT);
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

class posix_streams final : public stream_io {
public:
    // Asked once, before the process confines itself: the question takes a system call.
    posix_streams() : terminal_output_(isatty(STDOUT_FILENO) == 1) {}

    read_result read_input(std::uint8_t* buffer, std::size_t capacity) override {
        for (;;) {
            const ssize_t got = read(STDIN_FILENO, buffer, capacity);
            if (got >= 0) {
                return {static_cast<std::size_t>(got), 0};
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                wait_until_ready(STDIN_FILENO, POLLIN);
            } else if (errno != EINTR) {
                return {0, errno};
            }
        }
    }

    int write_output(const std::uint8_t* data, std::size_t size) override {
        return write_all(STDOUT_FILENO, data, size);
    }

    void write_diagnostic(const char* data, std::size_t size) override {
        write_all(STDERR_FILENO, data, size);
    }

    bool output_is_terminal() override { return terminal_output_; }

private:
    bool terminal_output_;
};

}  // namespace

// POSIX streams make no difference between text and binary. A pipe on standard output gets a
// larger buffer where the system allows it: with the default 64 KiB, each of our 256 KiB
// writes waits for the reader four times, and a pipeline measured up to half again as fast
// with 1 MiB. It must be asked before confinement; a refusal changes nothing else.
void prepare_standard_streams() {
#if defined(F_SETPIPE_SZ)
    constexpr int output_pipe_size = 1 << 20;
    struct stat output;
    if (fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode)) {
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, output_pipe_size);
    }
#endif
}

stream_io& standard_streams() {
    static posix_streams streams;
    return streams;
}

}  // namespace letterruns
