// The standard streams through msvcrt's own descriptors: standard input in binary mode, standard
// output and standard error in the default text mode, so that msvcrt turns each newline into
// CR LF, as Windows programs' text output has it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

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

// Files are read by the stream driver here.
positioned_input* positioned_standard_input() {
    return nullptr;
}

}  // namespace letterruns
