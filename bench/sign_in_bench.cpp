// The owner's sign-in to the stand-in server while 40 connections guess the owner's password as
// fast as they are answered, against the same sign-in with nobody guessing (the reference). The
// guessers sit on four addresses other than the owner's, on the owner's own address, or take a
// fresh address for every guess; or one guesser and forty, on the owner's own address, open a new
// connection every two guesses. Quiet and attacked sign-ins take turns, seven of each, so that
// a changing machine weighs on both alike; each side's median is reported and their ratio printed.
// The server hashes at its default cost, so the hash is what a sign-in waits for.
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include <algorithm>
#include <string>
#include <vector>

#include "core/server.h"
#include "features/accounts.h"
#include "support/frame_client.h"
#include "support/guessing_attack.h"
#include "support/wait_until.h"

using namespace quelto::test;

namespace {

constexpr int kRounds = 7;
// A sign-in not answered with success within this is counted as failed, at this time.
constexpr int kGiveUpMs = 30'000;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Milliseconds from sending the owner's password to its success; kGiveUpMs when refused or late.
double ownersSignIn(devserver::Server &server, int &failed)
{
    FrameClient owner(server.url());
    if (!owner.waitConnected()) {
        ++failed;
        return kGiveUpMs;
    }
    QElapsedTimer timer;
    timer.start();
    owner.send("login", {{"username", "owner"}, {"password", "secret1"}});
    waitUntil([&] { return owner.count("login_success") > 0 || owner.count("login_error") > 0; }, kGiveUpMs);
    if (owner.count("login_success") == 0) {
        ++failed;
        return kGiveUpMs;
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void signInDuringAttack(benchmark::State &state, GuessingAttack::From from, int connections = 40)
{
    for (auto _ : state) {
        devserver::Server server;
        if (!server.listen(0)) {
            state.SkipWithError("the server did not listen");
            return;
        }
        {
            FrameClient setup(server.url());
            if (!setup.waitConnected() || !setup.registerAndLogin("owner", "secret1")) {
                state.SkipWithError("the owner could not register");
                return;
            }
        }
        int failed = 0;
        ownersSignIn(server, failed);  // the first starts the pools' threads
        std::vector<double> quiet, attacked;
        double guesses = 0;
        auto &accounts = server.state<devserver::Accounts>();
        // Quiet means no hash of the last attack still running.
        const auto idle = [&] {
            return accounts.hashPool->activeThreadCount() == 0 && accounts.firstPool->activeThreadCount() == 0
                && accounts.guessPool->activeThreadCount() == 0;
        };
        for (int round = 0; round < kRounds; ++round) {
            waitUntil(idle, kGiveUpMs);
            quiet.push_back(ownersSignIn(server, failed));
            GuessingAttack attack(server, server.port(), "owner", from, connections);
            attack.start();
            waitUntil([&] { return attack.guesses() >= attack.connections(); }, kGiveUpMs);
            attacked.push_back(ownersSignIn(server, failed));
            attack.stop();
            guesses += attack.guesses();
        }
        if (failed > 0) {
            // No ratio for sign-ins that did not happen: say so instead.
            const std::string why = QStringLiteral("%1 of the owner's %2 sign-ins failed or took over %3 s")
                                        .arg(failed)
                                        .arg(2 * kRounds + 1)
                                        .arg(kGiveUpMs / 1000)
                                        .toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        const double hashed = double(server.state<devserver::Accounts>().wrongPasswords);
        state.SetIterationTime(median(attacked) / 1e3);
        state.counters["reference_ms"] = median(quiet);
        state.counters["this_ms"] = median(attacked);
        state.counters["guesses"] = guesses;
        state.counters["guesses_hashed"] = hashed;
    }
}

void otherAddresses(benchmark::State &state) { signInDuringAttack(state, GuessingAttack::From::otherAddresses); }
void ownersAddress(benchmark::State &state) { signInDuringAttack(state, GuessingAttack::From::ownersAddress); }
void freshAddresses(benchmark::State &state) { signInDuringAttack(state, GuessingAttack::From::aFreshAddressEachGuess); }
void oneRenewing(benchmark::State &state)
{
    signInDuringAttack(state, GuessingAttack::From::ownersAddressTwoGuessesAConnection, 1);
}
void fortyRenewing(benchmark::State &state)
{
    signInDuringAttack(state, GuessingAttack::From::ownersAddressTwoGuessesAConnection, 40);
}

}  // namespace

BENCHMARK(otherAddresses)->Name("OwnersSignIn/guessers_on_four_other_addresses")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(ownersAddress)->Name("OwnersSignIn/guessers_on_the_owners_address")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(freshAddresses)->Name("OwnersSignIn/a_fresh_address_each_guess")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(oneRenewing)->Name("OwnersSignIn/one_guesser_on_the_owners_address_new_connection_every_two_guesses")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(fortyRenewing)->Name("OwnersSignIn/forty_guessers_on_the_owners_address_new_connection_every_two_guesses")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
