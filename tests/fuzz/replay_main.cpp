// Runs a fuzz harness once on each file given, or on each file in each
// directory given (in name order), without libFuzzer: the regression inputs
// and the seed corpora are replayed this way by the test suite.  A directory
// without inputs, or no argument at all, is an error.  As under
// libFuzzer, an input fails when it takes more memory or time than
// fuzz_limits.h allows; the sanitizers catch the rest.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "tests/fuzz/fuzz_limits.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size);

namespace {

constexpr long kMemoryLimit = long(VELQUIST_FUZZ_RSS_LIMIT_MB) << 20;
constexpr unsigned kSecondsPerInput = VELQUIST_FUZZ_REPLAY_TIMEOUT_S;

// Ends the process when its resident memory passes the limit.
void watch_memory()
{
    const long page = sysconf(_SC_PAGESIZE);
    for (;;) {
        long size = 0, resident = 0;
        if (std::FILE *statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
                resident = 0;
            std::fclose(statm);
        }
        if (resident * page > kMemoryLimit) {
            static const char message[] = "replay: out of memory\n";
            (void)!write(2, message, sizeof message - 1);
            _exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            const std::size_t before = inputs.size();
            for (const auto &entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
                    inputs.push_back(entry.path());
            if (inputs.size() == before) {
                // A replay that tries nothing would pass for one that found
                // nothing wrong.
                std::fprintf(stderr, "replay: no inputs in %s\n", argv[i]);
                return 2;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            inputs.push_back(path);
        } else {
            std::fprintf(stderr, "replay: no such input %s\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: replay FILE|DIR...\n");
        return 2;
    }
    std::sort(inputs.begin(), inputs.end());
    std::thread(watch_memory).detach();
    for (const auto &path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        std::printf("replay %s (%zu bytes)\n", path.c_str(), bytes.size());
        std::fflush(stdout);
        alarm(kSecondsPerInput); // SIGALRM ends the process: a timeout
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        alarm(0);
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
