// RAND and RANDBETWEEN (clock draws without state) and the per-thread
// generator behind RANDARRAY.
#include <cmath>
#include <cstdint>

#include "types/clock.h"
#include "formula/functions/arg_helpers.h"
#include "types/checked_math.h"
#include "formula/functions/families.h"
#include "formula/functions/stat_helpers.h"

namespace quarvid {

namespace {

constexpr std::uint64_t kLcgMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t kLcgIncrement = 1442695040888963407ULL;
// 2^-53: a 64-bit word shifted right by 11 keeps 53 bits, which a double holds exactly, so the
// product runs from 0 to 1 - 2^-53 and never reaches 1.
constexpr double kTwoPowMinus53 = 1.0 / 9007199254740992.0;

// Zero means not yet seeded; thread_rng_unit seeds it on a thread's first draw.
thread_local std::uint64_t t_rng_state = 0;

}  // namespace

double rand_unit() {
  const ClockReading now = clock_now();
  // A negative seconds count makes x 0, so the result is then the constant that kLcgIncrement
  // alone gives.
  const std::uint64_t x = now.seconds < 0 ? 0 : now.nanoseconds;
  const std::uint64_t y = x * kLcgMultiplier + kLcgIncrement;  // modulo 2^64
  return static_cast<double>(y >> 11) * kTwoPowMinus53;
}

double thread_rng_unit() {
  std::uint64_t s = t_rng_state;
  if (s == 0) {
    const ClockReading now = clock_now();
    if (now.seconds < 0) {
      s = 0xDEADBEEFCAFE1234ULL;
    } else {
      s = (static_cast<std::uint64_t>(now.seconds) * kLcgMultiplier) ^ now.nanoseconds ^
          0x9E3779B97F4A7C15ULL;
      // Zero would stay zero through the shifts below and would also read as unseeded on the next
      // call.
      if (s == 0) s = 1;
    }
  }
  // Each of these xor-shifts is invertible, so a nonzero state never becomes zero and seeding
  // happens once per thread.
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  t_rng_state = s;
  return static_cast<double>(s >> 11) * kTwoPowMinus53;
}

// Whole numbers are floored after scaling, so min 1 and max 7 with u = 0.95 give 6.7, then 6.
std::vector<Value> randarray_values(std::uint64_t count, double min, double max, bool whole_number) {
  std::vector<Value> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const double u = thread_rng_unit();
    double v = min + u * (max - min);
    if (whole_number) {
      v = std::floor(v);
      // Beyond 2^63 in magnitude, or when not finite, the floored value is stored as a floating
      // value instead.
      if (std::isfinite(v) && std::fabs(v) <= 9223372036854775808.0) {
        out.push_back(Value::integer(saturating_i64(v)));
        continue;
      }
    }
    out.push_back(Value::floating(v));
  }
  return out;
}

namespace {

EvalResult ws_rand(FunctionArgs args, const EvalContext&) {
  if (!args.empty()) return fail_arity("RAND takes no arguments");
  return Value::floating(rand_unit());
}

EvalResult ws_randbetween(FunctionArgs args, const EvalContext& ctx) {
  if (args.size() != 2) return fail_arity("RANDBETWEEN requires 2 arguments");
  QV_ASSIGN_OR_RETURN(auto b, eval_number(args[0], ctx));
  QV_ASSIGN_OR_RETURN(auto t, eval_number(args[1], ctx));
  const std::int64_t bottom = saturating_i64(b);
  const std::int64_t top = saturating_i64(t);
  if (top < bottom) return fail_cell(ErrorKind::Num, "RANDBETWEEN: bottom > top");
  // The span is taken in unsigned arithmetic, where top - bottom is exact
  // even when it exceeds the signed range.
  const std::uint64_t diff = static_cast<std::uint64_t>(top) - static_cast<std::uint64_t>(bottom);
  // The added 1 makes top reachable: 1 to 6 has diff 5 and span 6.
  const double span = static_cast<double>(diff) + 1.0;
  std::uint64_t offset = saturating_u64(rand_unit() * span);
  if (offset > diff) offset = diff;  // rounding at the top of a huge span
  // The unsigned sum wraps modulo 2^64, so a negative bottom works: -5 with offset 7 gives 2.
  return Value::integer(static_cast<std::int64_t>(static_cast<std::uint64_t>(bottom) + offset));
}

}  // namespace

void register_random_functions(FunctionTable& table) {
  table.add("RAND", ws_rand);
  table.add("RANDBETWEEN", ws_randbetween);
}

}  // namespace quarvid
