#pragma once

// Decimal numbers written straight into a byte string, without the formatting machinery of
// the C library: the pass writes one for every topic and picture.

#include <string>

// Appends `value` as printf's "%.4d" writes it: at least four digits, zeros in front, and a
// minus sign before them when negative.
inline void AppendDecimal4(std::string& out, int value) {
    char digits[16];
    int n = 0;
    unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(static_cast<long long>(value))
                                             : static_cast<unsigned long long>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    while (n < 4)
        digits[n++] = '0';
    if (value < 0)
        out.push_back('-');
    while (n > 0)
        out.push_back(digits[--n]);
}
