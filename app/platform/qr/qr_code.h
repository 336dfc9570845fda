#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// A QR symbol as a square of modules, encoded by libqrencode in 8-bit mode so any UTF-8 text
// (an address, a safety number's scannable form) round-trips byte for byte.
class QrMatrix {
public:
    QrMatrix() = default;
    QrMatrix(int width, std::vector<bool> modules) : _width(width), _modules(std::move(modules)) {}

    bool isNull() const { return _width == 0; }
    int width() const { return _width; }
    bool dark(int x, int y) const { return _modules[std::size_t(y) * std::size_t(_width) + std::size_t(x)]; }

    // Error correction M: the codes are shown on screens, not printed, and stay small.
    static QrMatrix encode(const QByteArray &utf8);
    static QrMatrix encode(const QString &text) { return encode(text.toUtf8()); }

private:
    int _width = 0;
    std::vector<bool> _modules;
};
