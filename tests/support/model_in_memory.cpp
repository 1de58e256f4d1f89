/*
 * Runs the reference model over an in-memory input and returns what it writes. Each output stream
 * is captured in a growing buffer from open_memstream. The interleaved variant passes one buffer
 * for both output and diagnostics, so their writes stay in the order the model made them.
 */
#include "support/model_in_memory.hpp"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "model/letterruns_model.hpp"

namespace letterruns_test {

namespace {

class memory_stream {
public:
    memory_stream() : file_(open_memstream(&data_, &size_)) {
        if (file_ == nullptr) {
            throw std::runtime_error("open_memstream failed");
        }
    }
    ~memory_stream() {
        if (file_ != nullptr) {
            std::fclose(file_);
        }
        // open_memstream leaves the buffer for the caller to free, even after fclose.
        std::free(data_);
    }
    memory_stream(const memory_stream&) = delete;
    memory_stream& operator=(const memory_stream&) = delete;

    std::FILE* file() { return file_; }
    // Closing the stream makes data_ and size_ final. Call it only once, after the model has
    // finished writing.
    std::string take() {
        std::fclose(file_);
        file_ = nullptr;
        return std::string(data_, size_);
    }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

std::FILE* open_input(const std::string& input) {
    // fmemopen refuses an empty buffer on some C libraries.
    std::FILE* file = input.empty() ? std::fopen("/dev/null", "rb")
                                    : fmemopen(const_cast<char*>(input.data()), input.size(), "rb");
    if (file == nullptr) {
        throw std::runtime_error("cannot open the model's input");
    }
    return file;
}

}  // namespace

model_output run_model(const std::string& input) {
    std::FILE* in = open_input(input);
    memory_stream out;
    memory_stream err;
    run_letterruns_model(in, out.file(), err.file());
    std::fclose(in);
    // The braced list is evaluated left to right, so out is taken before err.
    return {out.take(), err.take()};
}

located_output run_model_with_offsets(const std::string& input) {
    std::FILE* in = open_input(input);
    memory_stream out;
    memory_stream err;
    memory_stream offsets;
    run_letterruns_model(in, out.file(), err.file(), offsets.file());
    std::fclose(in);
    return {out.take(), err.take(), offsets.take()};
}

std::string run_model_interleaved(const std::string& input) {
    std::FILE* in = open_input(input);
    memory_stream both;
    run_letterruns_model(in, both.file(), both.file());
    std::fclose(in);
    return both.take();
}

}  // namespace letterruns_test
