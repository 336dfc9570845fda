// Benchmark main that, after the usual table, prints each measurement as a ratio to its group's
// reference measured in the same run. A benchmark named "Group/reference" is the reference of every
// other benchmark named "Group/<variant>"; the ratio is reference time / variant time, so above 1
// means the variant is faster.
//
// The times compared are CPU times (the benchmark thread's, or the process's for a benchmark that
// measures the process's), since on a busy machine wall time grows with everything else that runs.
// A benchmark that times itself (UseManualTime: a latency across threads or processes) or asks for
// real time is compared by that time. A benchmark that must measure its reference and itself
// taking turns, so that a changing pace weighs on both alike, reports the medians itself as the
// counters "reference_ms" and "this_ms"; its ratio is theirs. With --benchmark_repetitions=N (best with
// --benchmark_enable_random_interleaving=true on a busy machine) each name's median is used, and
// each ratio is printed once, saying which times it compares.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <map>
#include <string>
#include <vector>

namespace {

// Plain text, without colour escapes: the ratio lines are read by scripts and people alike, and
// a colour left on by the table would run into them.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            const std::string name = run.benchmark_name();
            const auto slash = name.find('/');
            if (slash == std::string::npos)
                continue;
            // The variant ends at the next "/": Google Benchmark appends its own parts
            // ("/iterations:1", "/manual_time") to a benchmark that sets them.
            const auto end = name.find('/', slash + 1);
            const std::string variant = name.substr(slash + 1, end == std::string::npos ? std::string::npos : end - slash - 1);
            const std::string group = name.substr(0, slash);
            const auto reference = run.counters.find("reference_ms");
            const auto own = run.counters.find("this_ms");
            if (reference != run.counters.end() && own != run.counters.end()) {
                m_interleaved[group][variant].push_back({reference->second.value, own->second.value});
                continue;
            }
            const bool byWall = name.find("/manual_time") != std::string::npos || name.find("/real_time") != std::string::npos;
            Times &times = m_times[group][variant];
            times.basis = name.find("/manual_time") != std::string::npos ? "its own timing"
                          : byWall                                      ? "wall time"
                                                                        : "CPU time";
            times.values.push_back(byWall ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[group, variants] : m_times) {
            const auto found = variants.find("reference");
            if (found == variants.end())
                continue;
            const double reference = median(found->second.values);
            if (reference <= 0)
                continue;
            for (const auto &[variant, times] : variants) {
                if (variant == "reference" || median(times.values) <= 0)
                    continue;
                const std::string basis = times.basis == found->second.basis
                                              ? times.basis
                                              : found->second.basis + " of the reference, " + times.basis + " of this";
                std::printf("ratio %s/%s: %.2f (reference time / this time, by %s)\n", group.c_str(), variant.c_str(),
                            reference / median(times.values), basis.c_str());
            }
        }
        for (const auto &[group, variants] : m_interleaved)
            for (const auto &[variant, pairs] : variants) {
                std::vector<double> references, owns;
                for (const auto &[reference, own] : pairs) {
                    references.push_back(reference);
                    owns.push_back(own);
                }
                if (median(owns) > 0)
                    std::printf("ratio %s/%s: %.2f (reference time / this time, by medians of turns taken in one run)\n",
                                group.c_str(), variant.c_str(), median(references) / median(owns));
            }
    }

private:
    static double median(std::vector<double> times)
    {
        if (times.empty())
            return 0;
        std::sort(times.begin(), times.end());
        const size_t mid = times.size() / 2;
        return times.size() % 2 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    }

    struct Times {
        std::string basis;
        std::vector<double> values;  // one per repetition
    };
    // group -> variant -> its times
    std::map<std::string, std::map<std::string, Times>> m_times;
    // group -> variant -> (reference, this) medians each run reported of itself
    std::map<std::string, std::map<std::string, std::vector<std::pair<double, double>>>> m_interleaved;
};

}  // namespace

int main(int argc, char **argv)
{
    // A widget application, so that screens can be measured too (offscreen unless told otherwise).
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
