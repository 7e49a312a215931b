// A share in per cent with one decimal, as printf's "%.1f" shows the double
// 100.0 * part / whole (GNU gzip -l computes its ratio column that way).
#include "strutil.h"

#include "format.h"

#include <bit>

namespace {

// Tenths of the magnitude of x, rounded from its exact binary value, a half
// to even as printf rounds. Magnitudes past 2^57 (no ratio of a file comes
// near) give the most that fits.
uint64_t rounded_tenths(double x)
{
    uint64_t bits = std::bit_cast<uint64_t>(x) & ~(uint64_t{1} << 63);
    unsigned biased = static_cast<unsigned>(bits >> 52);
    uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    // |x| = mantissa * 2^exponent, exactly; 10 * mantissa stays below 2^57.
    uint64_t mantissa = biased ? fraction | (uint64_t{1} << 52) : fraction;
    int exponent = biased ? static_cast<int>(biased) - 1075 : -1074;
    uint64_t scaled = 10 * mantissa;
    if (exponent >= 0)
        return exponent <= 6 ? scaled << exponent : UINT64_MAX;
    int shift = -exponent;
    if (shift >= 64)
        return 0;       // below 2^-7: rounds to 0.0
    uint64_t tenths = scaled >> shift;
    uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
    uint64_t half = uint64_t{1} << (shift - 1);
    if (rest > half || (rest == half && (tenths & 1)))
        tenths++;
    return tenths;
}

} // namespace

const char *percent_text(char (&buf)[32], int64_t part, uint64_t whole)
{
    double x = whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
    uint64_t tenths = rounded_tenths(x);
    sv_format(buf, sizeof buf, "%s%llu.%u", x < 0 ? "-" : "", static_cast<unsigned long long>(tenths / 10),
              static_cast<unsigned>(tenths % 10));
    return buf;
}
