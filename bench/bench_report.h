// The main of every bench: Google Benchmark's table first, then the ratios the bench stands for,
// each computed from the medians of the repetitions of this one run and printed with a line that
// says what it means. Five repetitions unless --benchmark_repetitions says otherwise.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace bench {

// What a bench's ratios are computed from: for each benchmark, the median of its repetitions (or
// its only run when there was one repetition).
class Figures {
public:
    // name: the function's name, "/" and its arguments as the table shows them ("BM_Library/fd64:0"),
    // and "/threads:N" for a run on N threads.
    const benchmark::BenchmarkReporter::Run *find(const std::string &name) const
    {
        auto it = runs_.find(name);
        return it == runs_.end() ? nullptr : &it->second;
    }
    // A counter's median, or a negative value when the benchmark or the counter did not run.
    double counter(const std::string &name, const char *counter) const
    {
        const benchmark::BenchmarkReporter::Run *r = find(name);
        if (r == nullptr)
            return -1;
        auto it = r->counters.find(counter);
        return it == r->counters.end() ? -1 : double(it->second);
    }
    // Median seconds of one iteration (real, or manual time where the bench sets it).
    double seconds(const std::string &name) const
    {
        const benchmark::BenchmarkReporter::Run *r = find(name);
        if (r == nullptr)
            return -1;
        double unit = 1e-9;
        switch (r->time_unit) {
        case benchmark::kMicrosecond: unit = 1e-6; break;
        case benchmark::kMillisecond: unit = 1e-3; break;
        case benchmark::kSecond: unit = 1; break;
        default: break;
        }
        return r->GetAdjustedRealTime() * unit;
    }
    // Repetitions behind the medians (the fewest of any benchmark that ran).
    int64_t repetitions() const { return repetitions_; }

    void add(const benchmark::BenchmarkReporter::Run &r)
    {
        if (r.error_occurred)
            return;
        const std::string name = keyOf(r);
        if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate) {
            if (r.aggregate_name == "median") {
                runs_[name] = r;
                medians_[name] = true;
                note(r.repetitions);
            }
        } else if (!medians_[name]) {
            runs_[name] = r; // replaced by the median once the repetitions are done
            if (r.repetitions <= 1)
                note(1);
        }
    }

private:
    static std::string keyOf(const benchmark::BenchmarkReporter::Run &r)
    {
        std::string k = r.run_name.function_name;
        if (!r.run_name.args.empty())
            k += "/" + r.run_name.args;
        if (!r.run_name.threads.empty())
            k += "/" + r.run_name.threads;
        return k;
    }
    void note(int64_t n) { repetitions_ = repetitions_ == 0 || n < repetitions_ ? n : repetitions_; }

    std::map<std::string, benchmark::BenchmarkReporter::Run> runs_;
    std::map<std::string, bool> medians_;
    int64_t repetitions_ = 0;
};

// Shows the table as the chosen display reporter does and keeps what the ratios need.
class Collector : public benchmark::BenchmarkReporter {
public:
    explicit Collector(benchmark::BenchmarkReporter *display) : display_(display) {}
    bool ReportContext(const Context &context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            figures.add(r);
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }

    Figures figures;

private:
    benchmark::BenchmarkReporter *display_;
};

inline bool given(int argc, char **argv, const char *flag)
{
    const size_t n = std::strlen(flag);
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], flag, n) == 0 && (argv[i][n] == '=' || argv[i][n] == '\0'))
            return true;
    return false;
}

// Runs the registered benchmarks and hands their medians to print, which prints a line a ratio
// and tells whether it printed any; meaning, what the ratios mean, follows them, each of its lines
// indented.
inline int run(int argc, char **argv, bool (*print)(const Figures &), const char *meaning)
{
    // Named mutexes are seen between processes: a bench of its own namespace does not meet the
    // channels' markers of another bench or test running beside it.
    if (std::getenv("SXLINK_OBJECT_NAMESPACE") == nullptr) {
        const std::string ns = "bench-" + std::to_string(long(getpid()));
        setenv("SXLINK_OBJECT_NAMESPACE", ns.c_str(), 1);
    }
    // A host of the library runs threads of its own besides the library's. Until a process first
    // makes a thread, glibc takes and gives back mutexes without atomic instructions (some 40 ns of the
    // device calls' 210 a frame); once it has made one it never goes back. So every bench makes one
    // first, and even the device calls alone run as they would in a host.
    std::thread([] {}).join();
    std::vector<char *> args(argv, argv + argc);
    std::string repetitionsFlag = "--benchmark_repetitions=5";
    std::string aggregatesFlag = "--benchmark_display_aggregates_only=true";
    if (!given(argc, argv, "--benchmark_repetitions"))
        args.push_back(&repetitionsFlag[0]);
    if (!given(argc, argv, "--benchmark_display_aggregates_only") && !given(argc, argv, "--benchmark_report_aggregates_only"))
        args.push_back(&aggregatesFlag[0]);
    int n = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data()))
        return 1;
    benchmark::BenchmarkReporter *display = benchmark::CreateDefaultDisplayReporter();
    Collector collector(display);
    benchmark::RunSpecifiedBenchmarks(&collector);
    std::fflush(stdout);
    const int64_t repetitions = collector.figures.repetitions();
    if (repetitions > 1)
        std::printf("\nRatios, from the medians of %lld repetitions of this run:\n", (long long)repetitions);
    else if (repetitions == 1)
        std::printf("\nRatios, from one repetition:\n");
    if (repetitions > 0 && print(collector.figures)) {
        std::printf("    (");
        for (const char *c = meaning; *c != '\0'; ++c)
            std::printf(*c == '\n' ? "\n    " : "%c", *c);
        std::printf(")\n");
    }
    std::fflush(stdout);
    delete display;
    benchmark::Shutdown();
    return 0;
}

} // namespace bench

#define SXBENCH_MAIN(print, meaning)                                                                    \
    int main(int argc, char **argv) { return bench::run(argc, argv, print, meaning); }
