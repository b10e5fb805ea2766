// SHA-256 throughput on a 256 MiB file, set in the same run against OpenSSL's SHA256 on the same
// file read in the same chunks, and against the system's sha256sum. Also the portable path alone.

#include "vl/store/Sha256.h"

#include "support/TempFolder.h"

#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <random>

namespace
{
// The value is 268,435,456 bytes. Keep it a multiple of the 1 MiB chunk written below: the file
// grows in whole chunks, and setBytes() reports this number as the bytes hashed per iteration.
constexpr std::size_t messageSize = 256u << 20;

/** One file for every benchmark of the run, served from the page cache after the first read. */
const std::filesystem::path& messageFile()
{
    // Both statics are built on the first call, the folder first because the lambda puts the file
    // in it. Later calls return the same path and write nothing.
    static vl::test::TempFolder folder;
    static const auto path = [] {
        const auto file = folder / "message.bin";
        std::vector<std::uint8_t> chunk (1u << 20);
        // The fixed seed gives the same bytes on every run, so results from different runs compare
        // the same work.
        std::mt19937 random (7u);
        std::ofstream out (file, std::ios::binary);
        for (std::size_t done = 0; done < messageSize; done += chunk.size())
        {
            for (auto& b : chunk)
                b = static_cast<std::uint8_t> (random());
            out.write (reinterpret_cast<const char*> (chunk.data()), static_cast<std::streamsize> (chunk.size()));
        }
        // The stream closes as the lambda returns, so the last buffered bytes are written out
        // before a benchmark opens the file.
        return file;
    }();
    return path;
}

void setBytes (benchmark::State& state) { state.SetBytesProcessed (static_cast<std::int64_t> (state.iterations() * messageSize)); }

void Sha256FileOf256MiB (benchmark::State& state)
{
    // Fetching the path before the loop keeps the cost of creating the file out of the measured
    // time.
    const auto& path = messageFile();
    for (auto _ : state)
        if (! vl::ai::sha256FileHex (path))
            state.SkipWithError ("file not hashed");
    state.counters["sha_extensions"] = vl::ai::sha256ExtensionsAvailable() ? 1 : 0;
    setBytes (state);
}

void Sha256PortableOf256MiB (benchmark::State& state)
{
    const auto& path = messageFile();
    std::vector<std::uint8_t> chunk (vl::ai::fileHashChunkBytes);
    for (auto _ : state)
    {
        // Each iteration needs a new stream and hasher, because the previous stream stands at its
        // end and the previous hash is finished.
        std::ifstream in (path, std::ios::binary);
        vl::ai::Sha256Hasher hasher (vl::ai::Sha256Path::portable);
        // A short last read sets the fail state but leaves gcount() above zero, so its bytes are
        // still hashed. The loop ends at the read that delivers nothing.
        while (in.read (reinterpret_cast<char*> (chunk.data()), static_cast<std::streamsize> (chunk.size())) || in.gcount() > 0)
            hasher.update (chunk.data(), static_cast<std::size_t> (in.gcount()));
        benchmark::DoNotOptimize (hasher.finishHex());
    }
    setBytes (state);
}

// The reference: OpenSSL's SHA-256 over the same file in the same 1 MiB chunks.
void OpenSslSha256FileOf256MiB (benchmark::State& state)
{
    const auto& path = messageFile();
    std::vector<std::uint8_t> chunk (vl::ai::fileHashChunkBytes);
    for (auto _ : state)
    {
        std::ifstream in (path, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr);
        while (in.read (reinterpret_cast<char*> (chunk.data()), static_cast<std::streamsize> (chunk.size())) || in.gcount() > 0)
            EVP_DigestUpdate (context.get(), chunk.data(), static_cast<std::size_t> (in.gcount()));
        // The array has room for the largest digest OpenSSL knows; SHA-256 fills 32 bytes of it.
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex (context.get(), digest, &length);
        benchmark::DoNotOptimize (digest);
    }
    setBytes (state);
}

void Sha256sumOf256MiB (benchmark::State& state)
{
    const auto command = "sha256sum '" + messageFile().string() + "' > /dev/null";
    for (auto _ : state)
        if (vl::test::runCommand (command) != 0)
            state.SkipWithError ("sha256sum failed");
    setBytes (state);
}
} // namespace

// Wall time is used throughout because sha256sum works in a child process, whose CPU time is not
// counted as the benchmark's own.
BENCHMARK (Sha256FileOf256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (OpenSslSha256FileOf256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (Sha256PortableOf256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (Sha256sumOf256MiB)->Unit (benchmark::kMillisecond)->UseRealTime();
