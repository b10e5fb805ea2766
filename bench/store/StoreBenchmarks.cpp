// SHA-256 throughput, set against the system's sha256sum on the same 64 MiB in the same run.

#include "vl/store/Sha256.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <random>

namespace
{
constexpr std::size_t messageSize = 64u << 20;

std::vector<std::uint8_t> randomMessage()
{
    std::vector<std::uint8_t> bytes (messageSize);
    std::mt19937 random (7u);
    for (auto& b : bytes)
        b = static_cast<std::uint8_t> (random());
    return bytes;
}

void Sha256Of64MiB (benchmark::State& state)
{
    const auto bytes = randomMessage();
    for (auto _ : state)
        benchmark::DoNotOptimize (vl::ai::sha256Hex (bytes));
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * messageSize));
}

// The reference: the file is read from the page cache, so this is almost all hashing.
void Sha256sumOf64MiB (benchmark::State& state)
{
    vl::test::TempFolder folder;
    const auto bytes = randomMessage();
    const auto path = folder / "message.bin";
    std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char*> (bytes.data()),
                                                  static_cast<std::streamsize> (bytes.size()));
    const auto command = "sha256sum '" + path.string() + "' > /dev/null";
    for (auto _ : state)
        if (vl::test::runCommand (command) != 0)
            state.SkipWithError ("sha256sum failed");
    state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * messageSize));
}
} // namespace

BENCHMARK (Sha256Of64MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (Sha256sumOf64MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
