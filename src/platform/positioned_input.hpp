#pragma once

#include <cstdint>

#include "platform/stream_io.hpp"

namespace letterruns {

// Standard input when it is a file (a regular file or a block device): it can be read at any
// offset without moving, and moved to where ordinary reads of it continue.
class positioned_input {
public:
    virtual ~positioned_input() = default;

    // Sets up `count` readers, one for each worker, before they read: on Windows each gets a
    // handle of its own where it can. Called before confinement.
    virtual void open_readers(unsigned count) { readers = count; }
    // Gives back what open_readers took, once the workers are done.
    virtual void close_readers() {}

    // Reads up to `size` bytes at `offset` as reader `reader` (0 for the first worker, and
    // where open_readers was not called): fewer only at the end of the file or after an
    // interruption that delivered some. Interruptions without data are the implementation's.
    virtual read_result read_at(unsigned reader, std::uint8_t* buffer, std::size_t size,
                                std::uint64_t offset) = 0;

    // Moves the descriptor's offset to `offset`; 0 or an errno value.
    virtual int seek(std::uint64_t offset) = 0;

    std::uint64_t start = 0;      // where the descriptor stood when the program began
    std::uint64_t size = 0;       // bytes from there to the end of the file at that time
    unsigned cpus = 1;            // the processors this process may run on
    bool output_is_pipe = false;  // standard output is a pipe or a socket
    unsigned readers = 0;         // set up by open_readers
    unsigned own_readers = 0;     // of them, those with a way to the file of their own
};

}  // namespace letterruns
