// Benchmark main that, after the usual table, prints each measurement as a ratio to its group's
// reference measured in the same run. A benchmark named "Group/reference" is the reference of every
// other benchmark named "Group/<variant>"; the ratio is reference time / variant time, so above 1
// means the variant is faster.
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

class RatioReporter : public benchmark::ConsoleReporter {
public:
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
            m_times[name.substr(0, slash)].push_back({name.substr(slash + 1), run.GetAdjustedRealTime()});
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto &[group, entries] : m_times) {
            double reference = 0;
            for (const auto &entry : entries)
                if (entry.first == "reference")
                    reference = entry.second;
            if (reference <= 0)
                continue;
            for (const auto &entry : entries)
                if (entry.first != "reference" && entry.second > 0)
                    std::printf("ratio %s/%s: %.2f (reference time / this time)\n", group.c_str(), entry.first.c_str(),
                                reference / entry.second);
        }
    }

private:
    std::map<std::string, std::vector<std::pair<std::string, double>>> m_times;
};

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
