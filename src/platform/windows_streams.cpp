// The standard streams through msvcrt's own descriptors, all three in binary mode. Windows
// programs' text output ends its lines with CR LF: the program puts the CR before each newline
// itself, in a buffer of its own, because msvcrt's text mode does it a little at a time, with a
// WriteFile for each small piece (docs/performance.md).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "platform/standard_streams.hpp"
#include "platform/windows_calls.hpp"

namespace letterruns {

namespace {

constexpr int input_descriptor = 0;
constexpr int output_descriptor = 1;
constexpr int error_descriptor = 2;

// msvcrt takes counts as unsigned int.
constexpr std::size_t largest_transfer = INT_MAX / 2;

int write_all(int descriptor, const char* next, std::size_t size) {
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

// Each newline becomes CR LF on its way out, through one buffer: the writes of the parallel
// reader's workers take turns, so no two ever use it at once.
constexpr std::size_t text_room = 512 * 1024;
char text_buffer[text_room];

int write_text(int descriptor, const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    const char* const end = next + size;
    while (next != end) {
        // At most half the room, so that every byte may become two.
        const std::size_t step =
            std::min<std::size_t>(static_cast<std::size_t>(end - next), text_room / 2);
        char* out = text_buffer;
        for (const char* const stop = next + step; next != stop; ++next) {
            // Without a branch: a CR is written always, and kept only before a newline.
            *out = '\r';
            out += *next == '\n' ? 1 : 0;
            *out++ = *next;
        }
        if (const int error =
                write_all(descriptor, text_buffer, static_cast<std::size_t>(out - text_buffer));
            error != 0) {
            return error;
        }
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

// One file or pipe behind standard output and error. Disk files are told apart by their volume
// and index; NUL keeps nothing, so no order; any other pair is taken for one.
bool output_shares_diagnostics_now() {
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (output == INVALID_HANDLE_VALUE || output == nullptr || error == INVALID_HANDLE_VALUE ||
        error == nullptr) {
        return false;
    }
    const DWORD type = GetFileType(output);
    if (type == FILE_TYPE_CHAR) {
        return is_console(STD_OUTPUT_HANDLE);
    }
    if (type != FILE_TYPE_DISK) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION output_file;
    BY_HANDLE_FILE_INFORMATION error_file;
    return GetFileType(error) == FILE_TYPE_DISK &&
           GetFileInformationByHandle(output, &output_file) != 0 &&
           GetFileInformationByHandle(error, &error_file) != 0 &&
           output_file.dwVolumeSerialNumber == error_file.dwVolumeSerialNumber &&
           output_file.nFileIndexHigh == error_file.nFileIndexHigh &&
           output_file.nFileIndexLow == error_file.nFileIndexLow;
}

bool input_is_file_now() {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    return input != INVALID_HANDLE_VALUE && input != nullptr &&
           GetFileType(input) == FILE_TYPE_DISK;
}

class windows_streams final : public stream_io {
public:
    windows_streams()
        : terminal_output_(is_console(STD_OUTPUT_HANDLE)),
          shared_output_(output_shares_diagnostics_now()),
          file_input_(input_is_file_now()) {}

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
        return write_text(output_descriptor, data, size);
    }

    void write_diagnostic(const char* data, std::size_t size) override {
        write_text(error_descriptor, data, size);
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

void prepare_standard_streams() {
    // CR LF pairs and 0x1A bytes must arrive as they are; msvcrt's text mode would change both.
    // What leaves gets its CR LF from write_text.
    _setmode(input_descriptor, _O_BINARY);
    _setmode(output_descriptor, _O_BINARY);
    _setmode(error_descriptor, _O_BINARY);
}

void explain_terminal_input() {
    static constexpr char notice[] =
        "letterruns: reading standard input; give a file as letterruns < FILE, "
        "end typed input with Ctrl-Z then Enter\n";
    if (is_console(STD_INPUT_HANDLE)) {
        write_text(error_descriptor, notice, sizeof notice - 1);
    }
}

stream_io& standard_streams() {
    static windows_streams streams;
    return streams;
}

namespace {

// Standard input's file read at offsets, by each worker through a handle of its own: Windows
// lets reads through one handle opened for synchronous access take turns, so workers sharing
// standard input's handle would copy their parts one at a time. ReadFile with an OVERLAPPED
// offset on a synchronous handle reads there whatever the handle's position (and leaves the
// position after what it read: the parallel reader moves standard input's to its place when it
// is done).
class positioned_file final : public positioned_input {
public:
    explicit positioned_file(HANDLE handle) : handle_(handle) {}

    // ReOpenFile, where the system has it and it succeeds: read access, and sharing that
    // leaves every other handle on the file what it may do (what standard input's handle shares
    // cannot be asked of Windows); else standard input's own handle.
    void open_readers(unsigned count) override {
        close_readers();
        readers = count;
        own_readers = 0;
        const auto reopen_file = windows_calls().reopen_file;
        try {
            handles_.reserve(count);
        } catch (const std::bad_alloc&) {
            return;  // every reader reads through standard input's handle
        }
        for (unsigned i = 0; i < count; ++i) {
            const HANDLE own =
                reopen_file == nullptr
                    ? INVALID_HANDLE_VALUE
                    : reopen_file(handle_, GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
            own_readers += own != INVALID_HANDLE_VALUE ? 1 : 0;
            handles_.push_back(own == INVALID_HANDLE_VALUE ? handle_ : own);
        }
    }

    void close_readers() override {
        for (const HANDLE handle : handles_) {
            if (handle != handle_) {
                CloseHandle(handle);
            }
        }
        handles_.clear();
    }

    read_result read_at(unsigned reader, std::uint8_t* buffer, std::size_t size,
                        std::uint64_t offset) override {
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(offset);
        place.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD got = 0;
        const auto count = static_cast<DWORD>(size < largest_transfer ? size : largest_transfer);
        const HANDLE handle = reader < handles_.size() ? handles_[reader] : handle_;
        if (ReadFile(handle, buffer, count, &got, &place) != 0) {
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
    std::vector<HANDLE> handles_;  // one for each reader, set up before the workers read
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
