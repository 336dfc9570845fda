#pragma once

// What this process holds of the system, read from /proc: open descriptors by kind (sockets by
// protocol, eventfds, pipes, files), threads, and TCP connections left in CLOSE-WAIT.
#include <QMap>
#include <QString>

#include <string>

namespace quelto::test {

struct ProcessResources {
    int descriptors = 0;
    int threads = 0;
    int closeWait = 0;  // TCP connections the far end closed and this process never did
    // "udp", "tcp", "unix", "netlink", "socket" (of no kind found), "eventfd", "pipe",
    // "anon:<name>", "file"
    QMap<QString, int> kinds;

    // Every count of `later` is at most `margin` above this one's.
    bool heldWithin(const ProcessResources &later, int margin) const;
    std::string describe() const;
};

ProcessResources processResources();

}  // namespace quelto::test
