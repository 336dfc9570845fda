#pragma once

// Runs tests/services/crypto/kyber_js/kyber_cli.mjs with Node.js: one batch of JSON requests in, one JSON
// array of results out (see that script for the operations).

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <span>
#include <vector>

namespace quelto::testing {

// The folder with the script and its installed packages.
QString kyberJsDirectory();

// Empty when Node.js and the packages are ready, else what is missing.
QString kyberJsProblem();

// Sends `requests`, returns one object per request. A request the script failed on yields an object
// with "error"; a failure to run the script at all fails the calling test and returns empty.
QJsonArray runKyberJs(const QJsonArray &requests);

QString toHex(std::span<const std::uint8_t> bytes);
std::vector<std::uint8_t> fromHex(const QJsonValue &value);

}  // namespace quelto::testing
