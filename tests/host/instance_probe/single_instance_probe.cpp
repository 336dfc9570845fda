// A small program that starts the way the host does: the first start says "first <socket>" and
// then one "restore" line per hand-over it receives, until its standard input closes; a second
// start says "second", hands over and ends with 0.
#include "single_instance.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    quelto::SingleInstance instance(argc > 1 ? QString::fromLocal8Bit(argv[1]) : quelto::SingleInstance::defaultName);
    switch (instance.claim()) {
    case quelto::SingleInstance::Claim::second:
        std::printf("second\n");
        std::fflush(stdout);
        instance.handOver();
        return 0;
    case quelto::SingleInstance::Claim::unprotected:
        std::printf("unprotected\n");
        return 2;
    case quelto::SingleInstance::Claim::first:
        break;
    }
    QCoreApplication application(argc, argv);
    if (!instance.listen())
        return 3;
    QObject::connect(&instance, &quelto::SingleInstance::restoreRequested, [] {
        std::printf("restore\n");
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&input] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof(buffer)) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    std::printf("first %s\n", qPrintable(instance.socketPath()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
