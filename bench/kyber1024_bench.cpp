// Kyber-1024 key generation, encapsulation and decapsulation per second, beside the same operations
// of the two JavaScript implementations the tests cross-check against, run by Node.js in the same
// run. Groups (the ratio printed for "quelto" is reference time / quelto time):
//   Kyber1024<Op>/reference          round-3 Kyber-1024 of the npm package crystals-kyber
//   Kyber1024<Op>MlKemJs/reference   ML-KEM-1024 of the npm package crystals-kyber-js
// One iteration is a batch of kBatch operations on both sides; for the references the batch is one
// request to a long-lived Node.js process (started and warmed up outside the timed loop), so the
// pipe round trip is a negligible part of a batch. ops_per_second is operations per wall-clock
// second (the CPU column of a reference is only this process waiting for Node.js).
#include <benchmark/benchmark.h>

#include "services/crypto/kyber1024.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <string>

namespace kyber = quelto::kyber1024;

namespace {

// Wall-clock operations per second over the timed loop, as a counter beside the table.
class OpsPerSecond {
public:
    explicit OpsPerSecond(benchmark::State &state) : m_state(state), m_start(std::chrono::steady_clock::now()) {}
    ~OpsPerSecond()
    {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_start;
        if (elapsed.count() > 0)
            m_state.counters["ops_per_second"] = double(m_state.iterations()) * kOperationsPerIteration / elapsed.count();
    }
    static constexpr int kOperationsPerIteration = 16;

private:
    benchmark::State &m_state;
    std::chrono::steady_clock::time_point m_start;
};

constexpr int kBatch = OpsPerSecond::kOperationsPerIteration;
constexpr int kWarmUpOperations = 200;
constexpr int kNodeTimeoutMs = 120'000;

// The reference scripts in the configured source tree (tests/services/crypto/kyber_js), or
// QUELTO_KYBER_JS_DIR. Not derived from __FILE__: with ccache's base folder that path is relative
// to the build folder, not to where the benchmark runs.
QString kyberJsDirectory()
{
    const QByteArray fromEnvironment = qgetenv("QUELTO_KYBER_JS_DIR");
    if (!fromEnvironment.isEmpty())
        return QString::fromLocal8Bit(fromEnvironment);
    return QStringLiteral(QUELTO_KYBER_JS_DIR_DEFAULT);
}

// kyber_cli.mjs --serve: one JSON request per line, one JSON reply per line.
class NodeServer {
public:
    bool start(QString &error)
    {
        m_process.setWorkingDirectory(kyberJsDirectory());
        m_process.start(QStringLiteral("node"), {QStringLiteral("kyber_cli.mjs"), QStringLiteral("--serve")});
        if (!m_process.waitForStarted()) {
            error = QStringLiteral("cannot start node: ") + m_process.errorString();
            return false;
        }
        return true;
    }

    ~NodeServer()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

    // Performs `count` operations there; false with `error` set on failure.
    bool run(const char *impl, const char *what, int count, QString &error)
    {
        const QJsonObject request{{"op", "run"}, {"impl", impl}, {"what", what}, {"count", count}};
        m_process.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        while (!m_process.canReadLine()) {
            if (!m_process.waitForReadyRead(kNodeTimeoutMs)) {
                error = QStringLiteral("node stopped answering in %1 (run scripts/install-deps): %2")
                            .arg(kyberJsDirectory(), QString::fromLocal8Bit(m_process.readAllStandardError()));
                return false;
            }
        }
        const QJsonObject reply = QJsonDocument::fromJson(m_process.readLine()).object();
        if (reply.value(QStringLiteral("done")).toInt() != count) {
            error = reply.value(QStringLiteral("error")).toString(QStringLiteral("unexpected reply from node"));
            return false;
        }
        return true;
    }

private:
    QProcess m_process;
};

void nodeReference(benchmark::State &state, const char *impl, const char *what)
{
    NodeServer node;
    QString error;
    if (!node.start(error) || !node.run(impl, what, kWarmUpOperations, error)) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    OpsPerSecond rate(state);
    for (auto _ : state) {
        if (!node.run(impl, what, kBatch, error)) {
            state.SkipWithError(qPrintable(error));
            break;
        }
    }
}

void queltoKeyGen(benchmark::State &state)
{
    OpsPerSecond rate(state);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(kyber::generateKeyPair());
}

void queltoEncaps(benchmark::State &state)
{
    const kyber::KeyPair pair = kyber::generateKeyPair();
    OpsPerSecond rate(state);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(kyber::encapsulate(pair.publicKey));
}

void queltoDecaps(benchmark::State &state)
{
    const kyber::KeyPair pair = kyber::generateKeyPair();
    const kyber::Encapsulation sent = kyber::encapsulate(pair.publicKey);
    OpsPerSecond rate(state);
    for (auto _ : state)
        for (int i = 0; i < kBatch; ++i)
            benchmark::DoNotOptimize(kyber::decapsulate(pair.secretKey, sent.ciphertext));
}

[[maybe_unused]] const int registered = [] {
    struct Operation {
        const char *group;
        const char *what;
        void (*quelto)(benchmark::State &);
    };
    const Operation operations[] = {
        {"Kyber1024KeyGen", "keygen", queltoKeyGen},
        {"Kyber1024Encaps", "encaps", queltoEncaps},
        {"Kyber1024Decaps", "decaps", queltoDecaps},
    };
    struct Reference {
        const char *suffix;
        const char *impl;
    };
    const Reference references[] = {{"", "kyber"}, {"MlKemJs", "mlkem"}};
    for (const Operation &operation : operations) {
        for (const Reference &reference : references) {
            const std::string group = std::string(operation.group) + reference.suffix;
            benchmark::RegisterBenchmark((group + "/reference").c_str(), nodeReference, reference.impl, operation.what)
                ->UseRealTime()->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark((group + "/quelto").c_str(), operation.quelto)->UseRealTime()->Unit(benchmark::kMillisecond);
        }
    }
    return 0;
}();

}  // namespace
