// The length field that opens every frame on the wire: exactly W ASCII
// decimal digits, left-padded with '0'. The value counts the payload bytes,
// plus W itself when the connection is set up that way.
#pragma once

namespace ktc {

// Widths the sender can build (a 40-byte field buffer with its terminator).
constexpr int kMinFieldWidth = 1;
constexpr int kMaxFieldWidth = 39;

// The largest payload a received frame may announce. Anything above is
// taken for a broken or hostile stream: no buffer is ever made for it.
constexpr int kMaxFramePayload = 64 * 1024 * 1024;

// Writes the field for value into out (width characters and a terminator).
// False when the width is out of range, the value negative, or its digits do
// not fit in the width (the peer would misread a cut field).
bool FormatLengthField(long long value, int width, char (&out)[kMaxFieldWidth + 1]);

// The value of a received field the way the C library's atoi reads it
// (leading white space, an optional sign, digits up to the first other
// character; nothing usable gives 0), but without its silent wrap-around:
// false when the digits exceed what an int holds.
bool ParseLengthField(const char* field, int width, int* value);

// The payload length a field value announces: the value, less the width
// when the value counts the field itself (never below INT_MIN).
int PayloadLength(int value, int width, int lengthInclude);

// A payload length the receiver accepts: 1 to kMaxFramePayload. Anything
// else closes the connection.
inline bool PayloadLengthAcceptable(int len) { return len > 0 && len <= kMaxFramePayload; }

}  // namespace ktc
