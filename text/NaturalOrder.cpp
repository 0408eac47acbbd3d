#include "text/NaturalOrder.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace {

bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}
unsigned char FoldAscii(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

} // namespace

int NaturalCompare(const Text& a, const Text& b) {
    const std::string& x = a.bytes();
    const std::string& y = b.bytes();
    // Bytes in one character of a text: a byte of 0x80 or above leads two bytes, or four when
    // the next byte is a digit (the four-byte codes of GB18030).
    const auto charLength = [](const std::string& s, size_t at) -> size_t {
        if (static_cast<unsigned char>(s[at]) < 0x80)
            return 1;
        const bool fourBytes = at + 1 < s.size() && IsDigit(static_cast<unsigned char>(s[at + 1]));
        return std::min<size_t>(fourBytes ? 4 : 2, s.size() - at);
    };
    size_t i = 0;
    size_t j = 0;
    while (i < x.size() && j < y.size()) {
        const auto cx = static_cast<unsigned char>(x[i]);
        const auto cy = static_cast<unsigned char>(y[j]);
        // A character beyond ASCII is compared whole, by its bytes: its trail bytes may look like
        // ASCII letters or digits, but they are neither.
        if (cx >= 0x80 && cy >= 0x80) {
            const size_t nx = charLength(x, i);
            const size_t ny = charLength(y, j);
            const int c = x.compare(i, nx, y, j, ny);
            if (c != 0)
                return c < 0 ? -1 : 1;
            i += nx;
            j += ny;
            continue;
        }
        if (IsDigit(cx) && IsDigit(cy)) {
            size_t si = i;
            size_t sj = j;
            while (si < x.size() && x[si] == '0')
                ++si;
            while (sj < y.size() && y[sj] == '0')
                ++sj;
            size_t ei = si;
            size_t ej = sj;
            while (ei < x.size() && IsDigit(static_cast<unsigned char>(x[ei])))
                ++ei;
            while (ej < y.size() && IsDigit(static_cast<unsigned char>(y[ej])))
                ++ej;
            if (ei - si != ej - sj)
                return ei - si < ej - sj ? -1 : 1;
            const int digits = x.compare(si, ei - si, y, sj, ej - sj);
            if (digits != 0)
                return digits < 0 ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        if (FoldAscii(cx) != FoldAscii(cy))
            return FoldAscii(cx) < FoldAscii(cy) ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < x.size() || j < y.size())
        return i < x.size() ? 1 : -1;
    const int plain = x.compare(y);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}
