// Benchmark main that, after the usual table, prints each measurement as a ratio to its group's
// reference measured in the same run. A benchmark named "Group/reference" is the reference of every
// other benchmark named "Group/<variant>"; the ratio is reference time / variant time, so above 1
// means the variant is faster. With --benchmark_repetitions=N (best with
// --benchmark_enable_random_interleaving=true on a busy machine) each name's median is used, and
// each ratio is printed once.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <cstdio>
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
            m_times[name.substr(0, slash)][variant].push_back(run.GetAdjustedRealTime());
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[group, variants] : m_times) {
            const auto found = variants.find("reference");
            if (found == variants.end())
                continue;
            const double reference = median(found->second);
            if (reference <= 0)
                continue;
            for (const auto &[variant, times] : variants)
                if (variant != "reference" && median(times) > 0)
                    std::printf("ratio %s/%s: %.2f (reference time / this time)\n", group.c_str(), variant.c_str(),
                                reference / median(times));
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

    // group -> variant -> the time of each repetition
    std::map<std::string, std::map<std::string, std::vector<double>>> m_times;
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
