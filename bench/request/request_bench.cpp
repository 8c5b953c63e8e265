// The page request against a bare decode of the same Brotli stream.
//
//   request_bench [Google Benchmark flags]
//   valgrind --tool=callgrind --collect-atstart=no request_bench --instructions
//
// Repetitions run in random interleaved order, so that both sides see the same load; the ratio
// printed at the end is of the medians of the repetitions. With --instructions, each operation
// instead runs a fixed number of times between callgrind's client requests, and callgrind writes
// one profile per operation (see bench/run), whose instruction counts do not depend on the load.
#include "page_serving.hpp"
#include "page_store.hpp"

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kOrigin = "tansy://localhost";

std::span<const std::uint8_t> page_stream() {
    return tansy::PageStore::embedded().entries().front().stream;
}

void bare_decode(benchmark::State& state) {
    const auto stream = page_stream();
    for (auto _ : state) {
        auto page = tansy::brotli_decode(stream);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(bare_decode);

// What the engine asks for first: the origin's root.
void serve_root(benchmark::State& state) {
    const tansy::PageStore store = tansy::PageStore::embedded();
    const std::string url = std::string(kOrigin) + "/";
    for (auto _ : state) {
        auto response = tansy::serve_page_request(store, {.url = url}, kOrigin);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(serve_root);

// The start page's own address, as the program loads it.
void serve_index(benchmark::State& state) {
    const tansy::PageStore store = tansy::PageStore::embedded();
    const std::string url = std::string(kOrigin) + "/index.html";
    for (auto _ : state) {
        auto response = tansy::serve_page_request(store, {.url = url}, kOrigin);
        benchmark::DoNotOptimize(response);
    }
}
BENCHMARK(serve_index);

// For reference, the library's one-shot decode into a buffer already of the page's size: the
// least any decode of this stream can cost.
void library_one_shot(benchmark::State& state) {
    const auto stream = page_stream();
    const std::size_t size = tansy::brotli_decode(stream)->size();
    std::string out(size, '\0');
    for (auto _ : state) {
        std::size_t out_size = out.size();
        // Not const: Google Benchmark 1.8 and later deprecate DoNotOptimize of a const value.
        BrotliDecoderResult result = BrotliDecoderDecompress(
            stream.size(), stream.data(), &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(library_one_shot);

// Keeps the console output and notes each benchmark's median over the repetitions.
// CPU time is the steadier figure on a shared machine: a time slice lost to another job counts in
// wall time only.
class MedianReporter : public benchmark::ConsoleReporter {
  public:
    MedianReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                cpu[run.run_name.function_name] = run.GetAdjustedCPUTime();
                wall[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu, wall;
};

}  // namespace

template <typename Operation>
void count_instructions(const char* name, Operation operation) {
    constexpr int kCalls = 20;
    operation();  // first-call costs (lazy binding, first allocations) stay out
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < kCalls; ++i) operation();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
    std::printf("%s: %d calls\n", name, kCalls);
}

int instructions() {
    const tansy::PageStore store = tansy::PageStore::embedded();
    const auto stream = page_stream();
    const std::string root = std::string(kOrigin) + "/";
    count_instructions("bare_decode",
                       [&] { benchmark::DoNotOptimize(tansy::brotli_decode(stream)); });
    count_instructions("serve_root", [&] {
        benchmark::DoNotOptimize(tansy::serve_page_request(store, {.url = root}, kOrigin));
    });
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--instructions") == 0) return instructions();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& cpu = reporter.cpu;
    const auto& wall = reporter.wall;
    if (!cpu.contains("bare_decode")) return 0;
    const auto stream = page_stream();
    const auto served = tansy::serve_page_request(tansy::PageStore::embedded(),
                                                  {.url = std::string(kOrigin) + "/"}, kOrigin);
    std::printf("\npage: %zu bytes stored, %zu bytes served (status %d)\n", stream.size(),
                served.body.size(), served.status);
    for (const char* name : {"serve_root", "serve_index", "library_one_shot"}) {
        if (!cpu.contains(name)) continue;
        std::printf("%s / bare_decode, medians: %.3f CPU time (%.1f / %.1f us), %.3f wall time\n",
                    name, cpu.at(name) / cpu.at("bare_decode"), cpu.at(name) / 1e3,
                    cpu.at("bare_decode") / 1e3, wall.at(name) / wall.at("bare_decode"));
    }
    return 0;
}
