#include <cmath>

#include <gtest/gtest.h>

#include "function_test_sheet.h"

namespace quarvid {
namespace {

using namespace testing_support;

TEST(MathFunctions, RoundingFamily) {
  TestSheet s;
  const Case cases[] = {
      {"=ROUND(2.5,0)", I(3)},
      {"=ROUND(-2.5,0)", I(-3)},
      {"=ROUND(1234.5678,-2)", I(1200)},
      {"=ROUND(3.14159,2.9)", F(3.14)},
      // The shown decimal number is rounded, not the binary double behind it.
      {"=ROUND(1.005,2)", F(1.01)},
      {"=ROUND(2.675,2)", F(2.68)},
      {"=ROUND(-2.675,2)", F(-2.68)},
      {"=ROUND(0.049999999999999975,1)", F(0.1)},
      {"=ROUND(0.04999999999999,1)", I(0)},
      {"=ROUND(0.5,0)", I(1)},
      {"=ROUND(0.05,-1)", I(0)},
      {"=ROUND(0.1+0.2,1)", F(0.3)},
      {"=ROUND(1/3,20)", F(1.0 / 3)},
      {"=ROUNDUP(0.1+0.2,1)", F(0.3)},
      {"=ROUNDUP(0.30000001,1)", F(0.4)},
      {"=ROUNDUP(0.001,-2)", I(100)},
      {"=ROUNDUP(3*0.1,1)", F(0.3)},
      {"=ROUNDDOWN(1.1-0.1,0)", I(1)},
      {"=ROUNDDOWN(-1.005,2)", I(-1)},
      {"=ROUNDDOWN(4.35*100,0)", I(435)},
      {"=ROUNDDOWN(123.456,-1)", I(120)},
      {"=ROUNDDOWN(0.9,0)", I(0)},
      {"=ROUND(1,400)", I(1)},  // beyond a double's digits: unchanged, never NaN
      {"=ROUND(123.4,-400)", I(0)},
      {"=ROUND(1)", Fails("ROUND requires 2 arguments")},
      {"=ROUNDUP(-1.21,1)", F(-1.3)},
      {"=ROUNDUP(1.21,0)", I(2)},
      {"=TRUNC(-1.99)", I(-1)},
      {"=TRUNC(1.99,1)", F(1.9)},
      {"=TRUNC(1,2,3)", Fails("TRUNC requires 1 or 2 arguments")},
      {"=FLOOR(7)", I(7)},
      {"=FLOOR(7,0)", E(ErrorKind::DivZero)},
      {"=FLOOR(-7,0)", E(ErrorKind::DivZero)},
      // 0 is its own multiple of 0 (a blank cell reads as 0).
      {"=FLOOR(0,0)", I(0)},
      {"=FLOOR(Z99,0)", I(0)},
      {"=CEILING(0,0)", I(0)},
      {"=FLOOR.MATH(0,0)", I(0)},
      {"=CEILING.MATH(Z99,0)", I(0)},
      {"=CEILING(7,0)", I(0)},
      {"=CEILING(4.6,0.5)", I(5)},
      {"=CEILING(4.1,0.5)", F(4.5)},
      {"=FLOOR(7.5,2)", I(6)},
      {"=FLOOR(-7.5,-2)", I(-6)},
      {"=FLOOR(-7.5,2)", I(-8)},
      // A positive number has no lower multiple of a negative significance.
      {"=FLOOR(5,-2)", E(ErrorKind::Num)},
      {"=CEILING(5,-2)", E(ErrorKind::Num)},
      {"=FLOOR.MATH(5,-2)", I(4)},
      // FLOOR and CEILING take two arguments, the .MATH forms three: a
      // further one is refused before anything is evaluated.
      {"=FLOOR(1,2,3)", Fails("FLOOR requires 1 or 2 arguments")},
      {"=FLOOR(1,2,1/0+\"x\")", Fails("FLOOR requires 1 or 2 arguments")},
      {"=CEILING(1,2,3)", Fails("CEILING requires 1 or 2 arguments")},
      {"=FLOOR.MATH(-7.5,2,1,4)", Fails("FLOOR.MATH requires 1 to 3 arguments")},
      {"=FLOOR()", Fails("FLOOR requires 1 or 2 arguments")},
      {"=CEILING.MATH()", Fails("CEILING.MATH requires 1 to 3 arguments")},
      {"=MROUND(10,3)", I(9)},
      {"=MROUND(-10,-3)", I(-9)},
      {"=MROUND(10,-3)", E(ErrorKind::Num)},
      {"=MROUND(0,-3)", E(ErrorKind::Num)},
      {"=MROUND(5,0)", I(0)},
      {"=MROUND(7.5,5)", I(10)},
      {"=QUOTIENT(-7,2)", I(-3)},
      {"=QUOTIENT(1,0)", E(ErrorKind::DivZero)},
      {"=QUOTIENT(1000000000000000000000,0.0000000001)", I(9223372036854775807LL)},
      {"=INT(-2.5)", I(-3)},
      {"=INT(1000000000000000000000.5)", F(1e21)},
  };
  check_cases(s, cases);
}

// Rounding to a multiple and truncating work on the decimal number a sheet
// shows (15 significant digits), as ROUND does: the quotient by the
// significance is taken at 15 digits before it is made whole, and the result
// is the multiple as shown, exactly (7.1, not 7.1000000000000005).
TEST(MathFunctions, MultiplesAndTruncationOfTheShownDecimal) {
  TestSheet s;
  const Case cases[] = {
      {"=FLOOR(7.1,0.1)", F(7.1)},
      {"=CEILING(7.1,0.1)", F(7.1)},
      {"=MROUND(7.1,0.1)", F(7.1)},
      {"=FLOOR.MATH(7.1,0.1)", F(7.1)},
      {"=CEILING.MATH(7.1,0.1)", F(7.1)},
      {"=TRUNC(-0.7999999999999998,1)", F(-0.8)},
      {"=TRUNC(0.29*100)", I(29)},
      {"=FLOOR(0.3,0.1)", F(0.3)},
      {"=CEILING(0.1*3,0.1)", F(0.3)},
      {"=FLOOR(4.35*100,1)", I(435)},
      {"=CEILING(2.675,0.01)", F(2.68)},
      {"=FLOOR(7.15,0.1)", F(7.1)},
      // Halves of the shown quotient round away from zero, as ROUND's do
      // (LibreOffice rounds the binary quotient 1.4999999999999998 down).
      {"=MROUND(0.15,0.1)", F(0.2)},
      {"=MROUND(2.675,0.01)", F(2.68)},
      // The sign rules stay: FLOOR and CEILING follow the significance's
      // sign, FLOOR.MATH and CEILING.MATH their mode.
      {"=FLOOR(-7.1,-0.1)", F(-7.1)},
      {"=FLOOR(-7.1,0.1)", F(-7.1)},
      {"=CEILING(-7.1,0.1)", F(-7.1)},
      {"=MROUND(-7.1,-0.1)", F(-7.1)},
      {"=FLOOR(-7.05,0.1)", F(-7.1)},
      {"=FLOOR.MATH(-7.05,0.1)", F(-7.1)},
      {"=FLOOR.MATH(-7.05,0.1,1)", I(-7)},
      {"=CEILING.MATH(-7.05,0.1)", I(-7)},
      {"=CEILING.MATH(-7.05,-0.1,1)", F(-7.1)},
      {"=MROUND(7.1,-0.1)", E(ErrorKind::Num)},
      {"=FLOOR(7.1,-0.1)", E(ErrorKind::Num)},
      {"=FLOOR(7.1,0)", E(ErrorKind::DivZero)},
      {"=CEILING.MATH(7.1,0)", I(0)},
      // From 10^15 on the shown digits hold no fraction: large whole numbers
      // keep every digit, a quotient that large is made whole as it is.
      {"=FLOOR(12345678901234567,1)", I(12345678901234568)},
      {"=CEILING(1234567890123456.5,1)", I(1234567890123457)},
      {"=FLOOR(1.2345678901234567,0.000000000000001)", F(1.23456789012346)},
      {"=TRUNC(1.5,400)", F(1.5)},
  };
  check_cases(s, cases);
}

TEST(MathFunctions, TrigonometryAndLogarithms) {
  TestSheet s;
  s.set("A1", "abc").set("A2", true);
  const Case cases[] = {
      {"=SIN(0)", I(0)},
      {"=COS(0)", I(1)},
      {"=DEGREES(3.141592653589793)", I(180)},
      {"=DEGREES(0.5)", F(0.5 * 57.29577951308232)},
      {"=RADIANS(180)", F(180 * 0.017453292519943295)},
      {"=ASIN(2)", E(ErrorKind::Num)},
      {"=ATAN(1)", F(std::atan(1.0))},
      {"=SIN()", Fails("Trig function requires 1 argument")},
      {"=RADIANS(1,2)", Fails("Trig function requires 1 argument")},
      {"=ATAN2(0,0)", E(ErrorKind::DivZero)},
      {"=ATAN2(1,1)", F(0.7853981633974483)},
      {"=ATAN2(1,0)", F(0.0)},
      {"=ATAN2(1)", Fails("ATAN2 requires 2 arguments")},
      {"=LOG10(100)", F(2.0)},
      {"=LOG10(0)", E(ErrorKind::Num)},
      {"=LOG10(A1)", E(ErrorKind::Value)},
      {"=LOG(8,2)", F(3.0)},
      {"=LOG(1000)", F(2.9999999999999996)},
      {"=LOG(10,1)", E(ErrorKind::Num)},
      {"=LOG(0)", E(ErrorKind::Num)},
      {"=LOG(0,A1)", E(ErrorKind::Num)},
      {"=LOG()", Fails("LOG requires 1 or 2 arguments")},
      {"=LOG(8,2,10)", Fails("LOG requires 1 or 2 arguments")},
      {"=LN(0)", E(ErrorKind::Num)},
      {"=LN(1)", F(0.0)},
      {"=EXP(0)", F(1.0)},
      {"=EXP(1000)", E(ErrorKind::Num)},
      {"=POWER(2,10)", I(1024)},
      {"=POWER(0,-1)", E(ErrorKind::Num)},
      {"=POWER(-8,0.5)", E(ErrorKind::Num)},
      {"=ABS(-3)", I(3)},
      {"=ABS(-2.5)", F(2.5)},
      {"=SQRT(16)", I(4)},
      {"=SQRT(2)", F(std::sqrt(2.0))},
      {"=SQRT(-1)", E(ErrorKind::Num)},
      {"=SIGN(A2)", I(1)},
      {"=SIGN(B9)", I(0)},
      {"=SIGN(-0.1)", I(-1)},
      {"=PI()", F(3.141592653589793)},
      {"=PI(1)", Fails("PI takes no arguments")},
      {"=MOD(-7,3)", I(2)},
      {"=MOD(7,-3)", I(-2)},
      {"=MOD(7.5,2)", F(1.5)},
      {"=MOD(5,0)", E(ErrorKind::DivZero)},
      {"=MOD(5)", Fails("MOD requires 2 arguments")},
  };
  check_cases(s, cases);
}

TEST(MathFunctions, IntegerFunctionsStayBounded) {
  TestSheet s;
  s.set("A1", 4).set("A2", "x").set("A3", 6);
  const Case cases[] = {
      {"=COMBIN(5.9,2.1)", I(10)},
      {"=COMBIN(5,0)", I(1)},
      {"=COMBIN(2,3)", E(ErrorKind::Num)},
      {"=COMBIN(-1,0)", E(ErrorKind::Num)},
      {"=COMBIN(60,30)", I(118264581564861424LL)},
      // The shorter product: k close to n costs as little as k close to 0.
      {"=COMBIN(1000000000000000,1000000000000000-2)", Near(4.999999999999995e29, 1e15)},
      // Huge arguments end (the product becomes infinite) instead of looping.
      {"=COMBIN(1000000000000000000,500000000000000000)", E(ErrorKind::Num)},
      {"=PERMUT(5,0)", I(1)},
      {"=PERMUT(5,2)", I(20)},
      {"=PERMUT(-1,0)", E(ErrorKind::Num)},
      {"=PERMUT(10000000000000000000,10000000000000000000)", E(ErrorKind::Num)},
      {"=PERMUT(9223372036854775807,3)", F(9223372036854775807.0 * 9223372036854775807.0 * 9223372036854775807.0)},
      {"=FACT(5.9)", I(120)},
      {"=FACT(-0.5)", I(1)},
      {"=FACT(20)", I(2432902008176640000LL)},
      {"=FACT(21)", F(51090942171709440000.0)},
      {"=FACT(171)", E(ErrorKind::Num)},
      {"=FACT(-1)", E(ErrorKind::Num)},
      {"=GCD(12,18)", I(6)},
      {"=GCD(12.9,18)", I(6)},
      {"=GCD(0,0)", I(0)},
      {"=GCD(-4,6)", E(ErrorKind::Num)},
      {"=GCD(A1:A3)", E(ErrorKind::Value)},
      {"=GCD()", Fails("GCD requires at least 1 argument")},
      {"=LCM(4,6)", I(12)},
      {"=LCM(0,5)", I(0)},
      {"=LCM(0,0,A2)", I(0)},
      {"=LCM(4294967296,4294967295)", E(ErrorKind::Num)},
      {"=LCM(4611686018427387904,3)", E(ErrorKind::Num)},
      {"=LCM()", Fails("LCM requires at least 1 argument")},
  };
  check_cases(s, cases);
}

TEST(MathFunctions, ProductCountsOnlyNumbers) {
  TestSheet s;
  s.set("A1", Value::error(ErrorKind::NA)).set("B1", 2).set("B2", 2.5).set("B3", "4");
  const Case cases[] = {
      {"=PRODUCT(C1:C3)", I(0)},
      {"=PRODUCT(2,\"3\")", I(6)},
      {"=PRODUCT(2,A1)", E(ErrorKind::NA)},
      {"=PRODUCT(2,TRUE)", I(2)},
      {"=PRODUCT(B1:B3)", I(5)},
      {"=PRODUCT(B1:B3,0.5)", F(2.5)},
      {"=PRODUCT()", Fails("PRODUCT requires at least 1 argument")},
  };
  check_cases(s, cases);
}

}  // namespace
}  // namespace quarvid
