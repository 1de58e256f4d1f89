// The POSIX standard streams under interruptions, short writes and non-blocking descriptors,
// and working buffers' memory.
// The test points this process's own descriptors 0 and 1 at pipes for the duration of a test.
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include "platform/buffer_memory.hpp"
#include "platform/standard_streams.hpp"
#include "support/inputs.hpp"

namespace letterruns {
namespace {

// Replaces one of this process's descriptors and puts it back afterwards.
class descriptor_swap {
public:
    descriptor_swap(int target, int replacement) : target_(target), saved_(dup(target)) {
        dup2(replacement, target);
        close(replacement);
    }
    ~descriptor_swap() {
        dup2(saved_, target_);
        close(saved_);
    }

private:
    int target_;
    int saved_;
};

// SIGALRM with a handler that does not restart system calls: a blocked read or write in this
// thread returns EINTR every `period`.
class interruptions {
public:
    explicit interruptions(std::chrono::microseconds period) {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGALRM, &action, &saved_);
        const auto microseconds = static_cast<suseconds_t>(period.count());
        itimerval timer{{0, microseconds}, {0, microseconds}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~interruptions() {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &saved_, nullptr);
    }

private:
    struct sigaction saved_ {};
};

// Keeps SIGALRM for the thread under test.
void block_alarm_in_this_thread() {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

// Blocking descriptors see EINTR and short counts; non-blocking ones see EAGAIN as well.
class posix_streams_test : public testing::TestWithParam<bool> {
protected:
    void make_nonblocking(int descriptor) {
        if (GetParam()) {
            fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
        }
    }
};

TEST_P(posix_streams_test, interrupted_reads_lose_nothing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    make_nonblocking(ends[0]);
    const std::string input =
        letterruns_test::make_input(letterruns_test::input_family::text, 9, 50000);
    std::string got;
    {
        descriptor_swap standard_input(STDIN_FILENO, ends[0]);
        std::thread producer([&] {
            block_alarm_in_this_thread();
            // Slowly, so that the reader waits, and is interrupted while it waits.
            for (std::size_t sent = 0; sent < input.size(); sent += 5000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                const std::string piece = input.substr(sent, 5000);
                ASSERT_EQ(write(ends[1], piece.data(), piece.size()),
                          static_cast<ssize_t>(piece.size()));
            }
            close(ends[1]);
        });
        interruptions alarms(std::chrono::milliseconds(3));
        std::uint8_t buffer[70000];
        for (;;) {
            const read_result result = standard_streams().read_input(buffer, sizeof buffer);
            EXPECT_EQ(result.error, 0);
            if (result.count == 0 || result.error != 0) {
                break;
            }
            got.append(reinterpret_cast<const char*>(buffer), result.count);
        }
        producer.join();
    }
    EXPECT_EQ(got, input);
}

TEST_P(posix_streams_test, interrupted_and_short_writes_lose_nothing) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    fcntl(ends[0], F_SETPIPE_SZ, 4096);
    make_nonblocking(ends[1]);
    const std::string output =
        letterruns_test::make_input(letterruns_test::input_family::random_bytes, 9, 1 << 20);
    std::string received;
    int status = -1;
    {
        descriptor_swap standard_output(STDOUT_FILENO, ends[1]);
        std::thread consumer([&] {
            block_alarm_in_this_thread();
            char block[3000];  // small reads: the writer sees a full pipe again and again
            for (;;) {
                const ssize_t got = read(ends[0], block, sizeof block);
                if (got <= 0) {
                    break;
                }
                received.append(block, static_cast<std::size_t>(got));
                if (received.size() % 7 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
        {
            interruptions alarms(std::chrono::milliseconds(1));
            status = standard_streams().write_output(
                reinterpret_cast<const std::uint8_t*>(output.data()), output.size());
        }
        // Pointing descriptor 1 elsewhere closes the pipe's last writing end: the consumer ends.
        dup2(STDERR_FILENO, STDOUT_FILENO);
        consumer.join();
    }
    close(ends[0]);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(received, output);
}

INSTANTIATE_TEST_SUITE_P(descriptors, posix_streams_test, testing::Bool(),
                         [](const auto& info) { return info.param ? "nonblocking" : "blocking"; });

#if defined(__linux__)
// The process's address space in KiB, as /proc/self/status gives it.
std::uint64_t address_space_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmSize:")) {
            return std::stoull(line.substr(7));
        }
    }
    return 0;
}

// Aligning to a huge page takes a larger reservation; what is kept is the buffers alone, so
// that `ulimit -v` counts no slack.
TEST(buffer_memory, keeps_only_the_pages_it_uses) {
    constexpr std::uint64_t page = 4096;
    constexpr std::uint64_t huge_page = 2 << 20;
    const struct {
        std::size_t size;
        bool huge_pages;
        std::uint64_t kept;
    } cases[] = {{1, false, page},
                 {page + 1, false, 2 * page},
                 {1, true, huge_page},
                 {huge_page, true, huge_page},
                 {5 * huge_page + 17, true, 6 * huge_page}};
    for (const auto& one : cases) {
        const std::uint64_t before = address_space_kib();
        {
            const buffer_memory memory = buffer_memory::reserve(one.size, one.huge_pages);
            EXPECT_EQ(memory.size(), one.kept);
            EXPECT_EQ(address_space_kib() - before, one.kept / 1024)
                << one.size << " bytes" << (one.huge_pages ? " in huge pages" : "");
            if (one.huge_pages) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory.data()) % huge_page, 0u);
            }
        }
        EXPECT_EQ(address_space_kib(), before) << "not all given back";
    }
}
#endif

}  // namespace
}  // namespace letterruns
