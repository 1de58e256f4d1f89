#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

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

// One file or pipe behind both descriptors. The null device keeps nothing, so no order.
bool output_shares_diagnostics_now() {
    struct stat output;
    struct stat error;
    if (fstat(STDOUT_FILENO, &output) != 0 || fstat(STDERR_FILENO, &error) != 0 ||
        output.st_dev != error.st_dev || output.st_ino != error.st_ino) {
        return false;
    }
    struct stat null;
    return !(S_ISCHR(output.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
             null.st_rdev == output.st_rdev);
}

bool input_is_file_now() {
    struct stat input;
    return fstat(STDIN_FILENO, &input) == 0 && (S_ISREG(input.st_mode) || S_ISBLK(input.st_mode));
}

class posix_streams final : public stream_io {
public:
    // Asked once, before the process confines itself: the questions take system calls.
    posix_streams()
        : terminal_output_(isatty(STDOUT_FILENO) == 1),
          shared_output_(output_shares_diagnostics_now()),
          file_input_(input_is_file_now()) {}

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

    bool output_shares_diagnostics() override { return shared_output_; }

    bool input_is_file() override { return file_input_; }

private:
    bool terminal_output_;
    bool shared_output_;
    bool file_input_;
};

}  // namespace

// POSIX streams make no difference between text and binary. A pipe on standard output gets a
// larger buffer where the system allows it: with the default 64 KiB, each of our 256 KiB
// writes waits for the reader four times (docs/performance.md has the gain). It must be asked
// before confinement; a refusal changes nothing else. A file-size limit (`ulimit -f`) is a
// failed write like any other, EFBIG, rather than a signal that ends the program unreported.
void prepare_standard_streams() {
    signal(SIGXFSZ, SIG_IGN);
#if defined(F_SETPIPE_SZ)
    constexpr int output_pipe_size = 1 << 20;
    struct stat output;
    if (fstat(STDOUT_FILENO, &output) == 0 && S_ISFIFO(output.st_mode)) {
        fcntl(STDOUT_FILENO, F_SETPIPE_SZ, output_pipe_size);
    }
#endif
}

void explain_terminal_input() {
    // Not in WebAssembly: Emscripten's file system calls every standard stream a terminal,
    // files and pipes too.
#if !defined(__EMSCRIPTEN__)
    static constexpr char notice[] =
        "letterruns: reading standard input; give a file as letterruns < FILE, "
        "end typed input with Ctrl-D\n";
    if (isatty(STDIN_FILENO) == 1) {
        write_all(STDERR_FILENO, notice, sizeof notice - 1);
    }
#endif
}

stream_io& standard_streams() {
    static posix_streams streams;
    return streams;
}

namespace {

class positioned_file final : public positioned_input {
public:
    // One descriptor serves every reader: pread on it does not take turns.
    read_result read_at(unsigned, std::uint8_t* buffer, std::size_t size,
                        std::uint64_t offset) override {
        for (;;) {
            const ssize_t got = pread(STDIN_FILENO, buffer, size, static_cast<off_t>(offset));
            if (got >= 0) {
                return {static_cast<std::size_t>(got), 0};
            }
            if (errno != EINTR) {
                return {0, errno};
            }
        }
    }

    int seek(std::uint64_t offset) override {
        return lseek(STDIN_FILENO, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
    }
};

unsigned usable_cpus() {
#if defined(__linux__)
    // What taskset and cgroup CPU sets leave this process, not all the machine has.
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
#endif
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

}  // namespace

positioned_input* positioned_standard_input() {
    struct stat input;
    if (fstat(STDIN_FILENO, &input) != 0 || !(S_ISREG(input.st_mode) || S_ISBLK(input.st_mode))) {
        return nullptr;
    }
    // An inherited descriptor may stand anywhere; chunk borders count from there.
    const off_t start = lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (start < 0) {
        return nullptr;
    }
    off_t end = input.st_size;
    if (S_ISBLK(input.st_mode)) {
        // A block device's size is where its end is.
        end = lseek(STDIN_FILENO, 0, SEEK_END);
        if (end < 0 || lseek(STDIN_FILENO, start, SEEK_SET) != start) {
            return nullptr;
        }
    }
#if defined(POSIX_FADV_SEQUENTIAL)
    // Read from start to end, once: a larger read-ahead window from disk. Advice only.
    posix_fadvise(STDIN_FILENO, start, 0, POSIX_FADV_SEQUENTIAL);
#endif
    static positioned_file file;
    file.start = static_cast<std::uint64_t>(start);
    file.size = end > start ? static_cast<std::uint64_t>(end - start) : 0;
    file.cpus = usable_cpus();
    struct stat output;
    file.output_is_pipe = fstat(STDOUT_FILENO, &output) == 0 &&
                          (S_ISFIFO(output.st_mode) || S_ISSOCK(output.st_mode));
    return &file;
}

}  // namespace letterruns
