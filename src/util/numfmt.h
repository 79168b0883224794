// Decimal text for numbers in vector documents. Both forms are exact
// functions of the binary value, so a document's bytes never depend on the
// C library's locale or rounding mode.
#pragma once

#include <string>

namespace tarnwick {

// Exactly three digits after the point, correctly rounded from the binary
// value with exact ties to the even digit ("12.500", "0.062" for 0.0625).
// The sign of a negative value (and of -0.0) is kept, also when it rounds
// to zero ("-0.000"). Non-finite values give "nan", "inf", "-inf".
void append_f3(std::string& out, double v);
std::string f3(double v);

// The shortest decimal that reads back as the same value, never in
// exponent form, without a point when the value is integral ("640", "6.4").
// The float overload round-trips through 32-bit floats.
void append_shortest(std::string& out, double v);
void append_shortest(std::string& out, float v);
std::string shortest(double v);
std::string shortest(float v);

// Appends v in fixed point with at most `digits` (0..6) digits after the
// point, rounded to the nearest last digit, trailing zeros and a bare point
// dropped, and a zero result written as "0" (never "-0"). Non-finite values
// append "0": callers filter them first where it matters. Built for long
// runs of coordinates in content streams, so it never allocates beyond the
// growth of `out`.
void append_fixed(std::string& out, double v, int digits);

}  // namespace tarnwick
