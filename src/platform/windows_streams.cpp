// The standard streams through msvcrt's own descriptors: standard input in binary mode, standard
// output and standard error in the default text mode, so that msvcrt turns each newline into
// CR LF, as Windows programs' text output has it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/standard_streams.hpp"

namespace letterruns {

namespace {

constexpr int input_descriptor = 0;
constexpr int output_descriptor = 1;
constexpr int error_descriptor = 2;

// msvcrt takes counts as unsigned int.
constexpr std::size_t largest_transfer = INT_MAX / 2;

int write_all(int descriptor, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size != 0) {
        const auto count = static_cast<unsigned>(size < largest_transfer ? size : largest_transfer);
        const int written = _write(descriptor, next, count);
        if (written <= 0) {
            return written < 0 && errno != 0 ? errno : ENOSPC;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

// A console, not merely a character device: NUL is one too, and needs no line-by-line output.
bool is_console(DWORD standard_handle) {
    HANDLE handle = GetStdHandle(standard_handle);
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_CHAR && GetConsoleMode(handle, &mode) != 0;
}

class windows_streams final : public stream_io {
public:
    windows_streams() : terminal_output_(is_console(STD_OUTPUT_HANDLE)) {}

    read_result read_input(std::uint8_t* buffer, std::size_t capacity) override {
        const auto count =
            static_cast<unsigned>(capacity < largest_transfer ? capacity : largest_transfer);
        const int got = _read(input_descriptor, buffer, count);
        if (got < 0) {
            return {0, errno};
        }
        return {static_cast<std::size_t>(got), 0};
    }

    int write_output(const std::uint8_t* data, std::size_t size) override {
        return write_all(output_descriptor, data, size);
    }

    void write_diagnostic(const char* data, std::size_t size) override {
        write_all(error_descriptor, data, size);
    }

    bool output_is_terminal() override { return terminal_output_; }

private:
    bool terminal_output_;
};

}  // namespace

void prepare_standard_streams() {
    // CR LF pairs and 0x1A bytes must arrive as they are; msvcrt's text mode would change both.
    _setmode(input_descriptor, _O_BINARY);
}

void explain_terminal_input() {
    static constexpr char notice[] =
        "letterruns: reading standard input; give a file as letterruns < FILE, "
        "end typed input with Ctrl-Z then Enter\n";
    if (is_console(STD_INPUT_HANDLE)) {
        write_all(error_descriptor, notice, sizeof notice - 1);
    }
}

stream_io& standard_streams() {
    static windows_streams streams;
    return streams;
}

namespace {

// Standard input's handle read at offsets: ReadFile with an OVERLAPPED offset on the synchronous
// handle reads there whatever the handle's position, and leaves the position after what it read;
// the parallel reader moves it to its place when it is done.
class positioned_file final : public positioned_input {
public:
    explicit positioned_file(HANDLE handle) : handle_(handle) {}

    read_result read_at(std::uint8_t* buffer, std::size_t size, std::uint64_t offset) override {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto count = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
        if (ReadFile(handle_, buffer, count, &got, &place) != 0) {
            return {got, 0};
        }
        // A positioned read at or past the end fails with this instead of reading nothing.
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return {0, 0};
        }
        // Not reported: the stream reader takes over at this part and meets the failure itself.
        return {0, EIO};
    }

    // Through msvcrt, whose descriptor the stream reader reads on from there.
    int seek(std::uint64_t offset) override {
        return _lseeki64(input_descriptor, static_cast<__int64>(offset), SEEK_SET) < 0 ? errno : 0;
    }

private:
    HANDLE handle_;
};

// The processors this process may run on: its affinity mask (within its processor group), as
// start /affinity and job objects leave it.
unsigned usable_cpus() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwNumberOfProcessors == 0 ? 1 : info.dwNumberOfProcessors;
}

}  // namespace

// A disk file: consoles, pipes, NUL and the rest keep the stream reader.
positioned_input* positioned_standard_input() {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(input_descriptor));
    if (handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK) {
        return nullptr;
    }
    // An inherited handle may stand anywhere; chunk borders count from there.
    const __int64 start = _lseeki64(input_descriptor, 0, SEEK_CUR);
    LARGE_INTEGER end;
    if (start < 0 || GetFileSizeEx(handle, &end) == 0) {
        return nullptr;
    }
    static positioned_file file(handle);
    file.start = static_cast<std::uint64_t>(start);
    file.size = end.QuadPart > start ? static_cast<std::uint64_t>(end.QuadPart - start) : 0;
    file.cpus = usable_cpus();
    // Sockets are pipes to GetFileType too.
    const auto output = reinterpret_cast<HANDLE>(_get_osfhandle(output_descriptor));
    file.output_is_pipe = output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_PIPE;
    return &file;
}

}  // namespace letterruns
