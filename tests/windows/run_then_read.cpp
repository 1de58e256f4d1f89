// `run_then_read OUTPUT PROGRAM [ARGUMENT...]`: runs PROGRAM on this process's own standard input
// handle (a duplicate: the same file object and position) with its standard output in OUTPUT (a
// path, or NUL), waits for it, then reads the same handle on to its end and writes what it finds
// to standard output. What it finds shows where PROGRAM left the position; the exit status is
// PROGRAM's. The Windows counterpart of `{ PROGRAM > OUTPUT && cat; } < FILE`.
#include <windows.h>

#include <cstring>
#include <string>

namespace {

HANDLE inheritable(HANDLE handle) {
    HANDLE copy = nullptr;
    const HANDLE process = GetCurrentProcess();
    return DuplicateHandle(process, handle, process, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) != 0
               ? copy
               : nullptr;
}

int fail(const char* what) {
    const std::string line = std::string("run_then_read: ") + what + " failed, error " +
                             std::to_string(GetLastError()) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line.data(), static_cast<DWORD>(line.size()),
              &written, nullptr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return fail("usage: run_then_read OUTPUT PROGRAM [ARGUMENT...]; reading the command line");
    }
    std::string command_line;
    for (int i = 2; i < argc; ++i) {
        command_line += std::string(i == 2 ? "\"" : " \"") + argv[i] + "\"";
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const bool device = std::strcmp(argv[1], "NUL") == 0;
    const HANDLE output =
        CreateFileA(argv[1], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                    device ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (output == INVALID_HANDLE_VALUE) {
        return fail("opening the output");
    }
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(input);
    startup.hStdOutput = output;
    startup.hStdError = inheritable(error);
    PROCESS_INFORMATION process{};
    if (CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
        return fail("starting the program");
    }
    DWORD status = 1;
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(output);

    static char buffer[1 << 16];
    const HANDLE standard_output = GetStdHandle(STD_OUTPUT_HANDLE);
    for (;;) {
        DWORD got = 0;
        if (ReadFile(input, buffer, sizeof buffer, &got, nullptr) == 0 || got == 0) {
            break;
        }
        DWORD written = 0;
        if (WriteFile(standard_output, buffer, got, &written, nullptr) == 0 || written != got) {
            return fail("writing what was read");
        }
    }
    return static_cast<int>(status);
}
