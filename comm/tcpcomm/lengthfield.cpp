/*
 * Turns frame lengths into fixed-width decimal text and back, keeping no state between calls. A
 * sender formats the field; a receiver parses it first and then passes the result to
 * PayloadLength, which takes off the field's own width when that was counted.
 */
#include "lengthfield.h"

#include <climits>

namespace ktc {

bool FormatLengthField(long long value, int width, char (&out)[kMaxFieldWidth + 1]) {
    if (width < kMinFieldWidth || width > kMaxFieldWidth || value < 0) return false;
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    if (n > width) return false;
    int pos = 0;
    for (; pos < width - n; ++pos) out[pos] = '0';
    while (n > 0) out[pos++] = digits[--n];
    out[pos] = '\0';
    return true;
}

bool ParseLengthField(const char* field, int width, int* value) {
    int i = 0;
    while (i < width && (field[i] == ' ' || (field[i] >= '\t' && field[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < width && (field[i] == '+' || field[i] == '-')) {
        negative = field[i] == '-';
        ++i;
    }
    long long v = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i) {
        v = v * 10 + (field[i] - '0');
        // Tested after each digit, so v cannot overflow however wide the field is; the extra 1
        // lets "-2147483648" reach the sign step.
        if (v > static_cast<long long>(INT_MAX) + 1) return false;
    }
    if (negative) v = -v;
    if (v > INT_MAX || v < INT_MIN) return false;
    *value = static_cast<int>(v);
    return true;
}

int PayloadLength(int value, int width, int lengthInclude) {
    long long n = value;
    if (lengthInclude == 1) n -= width;
    return n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

}  // namespace ktc
