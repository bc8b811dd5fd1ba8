// SHA-256 throughput: ours against OpenSSL's libcrypto, in memory and for a
// 1 GiB file, and the ratio of the two. Set VANTLE_BENCH_DIR to choose where
// the file is made (default: the system temporary folder).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"

namespace {

// 64 MiB is a multiple of 8, which the word-by-word fill needs, and goes into the 1 GiB file
// exactly 16 times, so the file ends at its exact size.
constexpr std::size_t kMemorySize = 64u << 20;
constexpr std::int64_t kFileSize = 1ll << 30;

// Filled on the first call and shared from then on. The fixed seed gives the same bytes in every
// run, and main calls this before the benchmarks start, so the fill is never timed.
const std::vector<std::uint8_t>& memory_input() {
    static const std::vector<std::uint8_t> data = [] {
        std::vector<std::uint8_t> d(kMemorySize);
        std::mt19937_64 rng(42);
        for (std::size_t i = 0; i < d.size(); i += 8) {
            const std::uint64_t r = rng();
            std::memcpy(&d[i], &r, 8);
        }
        return d;
    }();
    return data;
}

// Makes the file once and leaves it on disk, so later runs reuse it. A file already there is
// matched by size alone.
std::string bench_file() {
    const char* dir = std::getenv("VANTLE_BENCH_DIR");
    const std::string path =
        (std::filesystem::path(dir && *dir ? dir : std::filesystem::temp_directory_path().string()) /
         "vantle-sha256-bench.bin")
            .string();
    std::error_code ec;
    // With an error code this call returns the largest value instead of throwing when the file is
    // missing; that never equals 1 GiB, so the file gets written.
    if (std::filesystem::file_size(path, ec) == static_cast<std::uintmax_t>(kFileSize)) return path;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return path;
    const auto& block = memory_input();
    for (std::int64_t written = 0; written < kFileSize; written += static_cast<std::int64_t>(block.size())) {
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    return path;
}

// Hashes the buffer in one update. A SHA-256 digest is 32 bytes, so it fills out exactly.
std::string openssl_digest(const std::uint8_t* data, std::size_t size) {
    unsigned char out[32];
    unsigned int len = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    EVP_DigestUpdate(ctx, data, size);
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return vantle::hex_lower(out, len);
}

// Streams the file through one 64 KiB buffer, so memory use does not grow with the file. Returns
// an empty string if the file cannot be opened.
std::string openssl_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto buf = std::make_unique<std::uint8_t[]>(0x10000);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    ssize_t n;
    while ((n = ::read(fd, buf.get(), 0x10000)) > 0) EVP_DigestUpdate(ctx, buf.get(), static_cast<std::size_t>(n));
    ::close(fd);
    unsigned char out[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out, &len);
    EVP_MD_CTX_free(ctx);
    return vantle::hex_lower(out, len);
}

// The input is fetched before the loop and stays out of the timing. Each pass needs a new hasher,
// because finish ends the old one. The byte total set at the end becomes the bytes_per_second
// counter that RatioReporter reads.
void BM_Memory_Ours(benchmark::State& state) {
    const auto& data = memory_input();
    for (auto _ : state) {
        vantle::Sha256 h;
        h.update(data.data(), data.size());
        benchmark::DoNotOptimize(h.finish());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
    state.SetLabel(vantle::Sha256::implementation());
}

void BM_Memory_OpenSSL(benchmark::State& state) {
    const auto& data = memory_input();
    for (auto _ : state) benchmark::DoNotOptimize(openssl_digest(data.data(), data.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(data.size()));
}

// The file is made, if need be, before the timed loop. An empty digest means the hash failed, and
// the run is then reported as an error.
void BM_File1GiB_Ours(benchmark::State& state) {
    const std::string path = bench_file();
    vantle::ErrorInfo error;
    for (auto _ : state) {
        const std::string digest = vantle::sha256_file(path, error);
        if (digest.empty()) state.SkipWithError(error.message.c_str());
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

void BM_File1GiB_OpenSSL(benchmark::State& state) {
    const std::string path = bench_file();
    for (auto _ : state) benchmark::DoNotOptimize(openssl_file(path));
    state.SetBytesProcessed(state.iterations() * kFileSize);
}

// Ours and OpenSSL's alternate so that both see the same machine conditions.
BENCHMARK(BM_Memory_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_Memory_OpenSSL)->Unit(benchmark::kMillisecond)->Repetitions(3);
// Two passes are fixed because each one hashes a full GiB; the three repetitions give
// RatioReporter a best of three.
BENCHMARK(BM_File1GiB_Ours)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);
BENCHMARK(BM_File1GiB_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(2)->Repetitions(3);

// Records the best throughput of each benchmark for the closing ratio lines.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by benchmark function name, in bytes per second. It fills while the benchmarks run, so
    // main reads it only afterwards.
    std::map<std::string, double> best;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Repetitions also produce summary rows such as mean and standard deviation; only
            // measured runs may count towards the best.
            if (run.run_type != Run::RT_Iteration) continue;
            auto it = run.counters.find("bytes_per_second");
            if (it == run.counters.end()) continue;
            // The bare function name lacks the suffixes for iterations and repeats, so main can
            // rebuild the key from its parts.
            std::string name = run.run_name.function_name;
            // A new slot starts at 0, so the first run always sets it; runs of 900, 950 and 920
            // leave 950.
            double& slot = best[name];
            slot = std::max(slot, static_cast<double>(it->second));
        }
        // The base class still prints the usual table.
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The two implementations must agree before their speed means anything.
    const auto& data = memory_input();
    vantle::Sha256 h;
    h.update(data.data(), data.size());
    if (vantle::hex_lower(h.finish()) != openssl_digest(data.data(), data.size())) {
        std::fprintf(stderr, "digest mismatch between ours and OpenSSL\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nSHA-256 implementation: %s\n", vantle::Sha256::implementation());
    for (const char* what : {"Memory", "File1GiB"}) {
        // A benchmark left out by a command-line filter has no entry, so the lookup gives 0. The
        // check below then drops the line and avoids dividing by zero.
        const double ours = reporter.best[std::string("BM_") + what + "_Ours"];
        const double theirs = reporter.best[std::string("BM_") + what + "_OpenSSL"];
        if (ours > 0 && theirs > 0) {
            // A ratio above 1 means ours is faster: 1500 against 1200 MiB/s prints 1.250.
            std::printf("%-9s ours %8.1f MiB/s  openssl %8.1f MiB/s  ratio %.3f\n", what, ours / (1 << 20),
                        theirs / (1 << 20), ours / theirs);
        }
    }
    benchmark::Shutdown();
    return 0;
}
