// Prints the scan kernel that letterruns picks on this CPU.
#include <cstdio>
#include <string>

#include "engine/scan.hpp"

int main() {
    std::printf("%s\n", std::string(letterruns::kernel_name(letterruns::best_kernel())).c_str());
    return 0;
}
