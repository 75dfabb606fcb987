"""The distribution functions agree with a high-precision reference (mpmath at
50 digits) to 1e-13 relative over their whole domain: the centre, both tails
down to results near the smallest double, arguments near 0 and huge ones,
few and very many degrees of freedom. A result too small for a normal double
compares absolutely. The arguments go through cells, so that any double can
be given exactly."""
import math

import mpmath
import pytest

import quarvid

mpmath.mp.dps = 50

SMALLEST_NORMAL = 2.2250738585072014e-308
NUM = quarvid.ExcelError("#NUM!")


def evaluate(name, *args):
    """name(args) through a formula; numbers are put in cells B1, C1, ...
    and Booleans written into the formula."""
    vm = quarvid.Vm()
    refs = []
    for i, a in enumerate(args):
        if isinstance(a, bool):
            refs.append("TRUE" if a else "FALSE")
        else:
            vm.set_cell(1, 2 + i, float(a))
            refs.append("BCDEFG"[i] + "1")
    vm.set_cell_formula(1, 1, f"={name}({','.join(refs)})")
    return vm.get_cell(1, 1)


def assert_close(got, expected, what):
    expected = mpmath.mpf(expected)
    assert isinstance(got, (int, float)), (what, got)
    if abs(expected) >= SMALLEST_NORMAL:
        error = abs((mpmath.mpf(got) - expected) / expected)
        assert error <= 1e-13, f"{what}: {got!r} against {mpmath.nstr(expected, 17)} (relative {float(error):.2e})"
    else:
        # Below the normal doubles only a few units of the smallest step count.
        assert abs(mpmath.mpf(got) - expected) <= 1e-321, f"{what}: {got!r} against {mpmath.nstr(expected, 17)}"


def normal_cdf(x, mean, sd):
    z = (mpmath.mpf(x) - mean) / sd
    if abs(z) > 1e4:
        return mpmath.mpf(0 if z < 0 else 1)
    return mpmath.ncdf(z)


def normal_density(x, mean, sd):
    z = (mpmath.mpf(x) - mean) / sd
    if abs(z) > 1e4:
        return mpmath.mpf(0)
    return mpmath.npdf(z) / sd


def normal_quantile(p):
    """The x with Φ(x) = p, found at 50 digits from a rough start (on ln Φ in the tails)."""
    p = mpmath.mpf(p)
    if p == 0.5:
        return mpmath.mpf(0)
    q = min(p, 1 - p)
    t = mpmath.sqrt(-2 * mpmath.log(q))
    start = (2.515517 + 0.802853 * t + 0.010328 * t**2) / (1 + 1.432788 * t + 0.189269 * t**2 + 0.001308 * t**3) - t
    if q > 0.2:
        x = mpmath.findroot(lambda v: mpmath.ncdf(v) - q, start)
    else:
        x = mpmath.findroot(lambda v: mpmath.log(mpmath.ncdf(v)) - mpmath.log(q), start)
    return x if p < 0.5 else -x


def t_cdf(x, df):
    """Student's t with the degrees of freedom truncated, as the function takes them."""
    x, nu = mpmath.mpf(x), mpmath.mpf(int(df))
    if x == 0:
        return mpmath.mpf(0.5)
    # Enough digits that nu / (nu + x²) is not 1; near the centre (where the
    # result is not small) through the complement, which needs no more.
    with mpmath.workdps(50 + max(0, int(mpmath.log10(nu)))):
        if abs(x) < 1:
            lower = (1 - mpmath.betainc(0.5, nu / 2, 0, x * x / (nu + x * x), regularized=True)) / 2
        else:
            lower = mpmath.betainc(nu / 2, 0.5, 0, nu / (nu + x * x), regularized=True) / 2
    return lower if x < 0 else 1 - lower


def t_density(x, df):
    x, nu = mpmath.mpf(x), mpmath.mpf(int(df))
    return mpmath.exp(mpmath.loggamma((nu + 1) / 2) - mpmath.loggamma(nu / 2) - mpmath.log(nu * mpmath.pi) / 2
                      - (nu + 1) / 2 * mpmath.log1p(x * x / nu))


# (x, mean, sd): the standard curve from beyond the smallest normal double
# (Φ(-38) is 2.9e-316) through both tails to huge arguments, then other
# means and deviations, whose quotient is not a double.
NORMAL_POINTS = [(x, 0, 1) for x in (-1e300, -38.5, -38, -37.5, -30, -20, -10, -5, -2, -1, -0.5, -1e-5, 0, 1e-10,
                                     0.3, 1, 2, 5, 8.2, 9, 30, 1e10)] + [
    (42, 40, 1.5), (-1, 3, 0.1), (1e-3, 0, 1e-4), (-250, 7, 9.3), (0.1, 0.3, 0.007), (100, 12.5, 0.3),
    (1e-300, -1e-300, 1e-300), (5e307, -5e307, 1e307)]


@pytest.mark.parametrize("x, mean, sd", NORMAL_POINTS)
def test_normal_distribution(x, mean, sd):
    what = f"NORM.DIST({x!r},{mean!r},{sd!r})"
    assert_close(evaluate("NORM.DIST", x, mean, sd, True), normal_cdf(x, mean, sd), what + " cumulative")
    assert_close(evaluate("NORM.DIST", x, mean, sd, False), normal_density(x, mean, sd), what + " density")


# Probabilities from the smallest double up to the largest below 1, both sides
# of the centre, where the result is near 0 and must keep its relative digits.
QUANTILE_POINTS = [5e-324, 1e-310, 1e-300, 1e-100, 1e-20, 1e-10, 0.001, 0.025, 0.1, 0.2499999, 0.25, 0.3,
                   0.4999999999, 0.5, 0.5 + 2**-52, 0.5000000001, 0.7, 0.75, 0.75000001, 0.8, 0.975, 0.999,
                   1 - 1e-10, 1 - 2**-53]


@pytest.mark.parametrize("p", QUANTILE_POINTS)
def test_normal_quantile(p):
    expected = normal_quantile(p)
    assert_close(evaluate("NORM.INV", p, 0, 1), expected, f"NORM.INV({p!r},0,1)")
    assert_close(evaluate("NORMINV", p, 100, 15), 100 + 15 * expected, f"NORMINV({p!r},100,15)")


# Degrees of freedom from 1 to the point where the distribution is the normal
# one to the last digit (1e30); non-integer ones are truncated. For many
# degrees of freedom the points stop where results leave the doubles.
FEW = (-1e100, -1e10, -1e5, -100, -37, -10, -3, -1.5, -1, -0.1, -1e-10, 0, 1e-10, 0.5, 2, 10, 1e5)
MANY = (-37, -30, -10, -3, -1.7320508, -1.5, -1, -0.1, -1e-10, 0, 0.5, 2, 10)
T_POINTS = ([(x, df) for df in (1, 2, 3, 4, 5, 10, 30, 100) for x in FEW]
            + [(x, df) for df in (1000, 12345, 1e6, 1e10, 1e15, 1e20, 1e30) for x in MANY]
            + [(1, 2.5), (-3, 7.9), (-20, 1.5), (0.7, 1e6 + 0.5)])


@pytest.mark.parametrize("x, df", T_POINTS)
def test_student_t_distribution(x, df):
    what = f"T.DIST({x!r},{df!r})"
    assert_close(evaluate("T.DIST", x, df, True), t_cdf(x, df), what + " cumulative")
    assert_close(evaluate("T.DIST", x, df, False), t_density(x, df), what + " density")


def test_the_values_applications_show():
    """The digits the task's examples name, exactly as applications show them."""
    assert evaluate("NORM.DIST", 1, 0, 1, True) == pytest.approx(0.841344746068543, rel=1e-15)
    assert evaluate("NORM.INV", 0.8, 0, 1) == pytest.approx(0.8416212335729143, rel=1e-15)
    assert evaluate("T.DIST", 1, 2, True) == pytest.approx(0.7886751345948129, rel=1e-15)
    assert evaluate("NORM.DIST", -30, 0, 1, True) == pytest.approx(4.906713927148187e-198, rel=1e-13)


@pytest.mark.parametrize("call, args", [
    ("T.DIST", (1, 0.9, True)),   # truncated to 0
    ("T.DIST", (1, -3, False)),
    ("NORM.DIST", (1, 0, 0, True)),
    ("NORM.DIST", (1, 0, -1e-300, False)),
    ("NORM.INV", (0, 0, 1)),
    ("NORM.INV", (1, 0, 1)),
    ("NORM.INV", (-1e-300, 0, 1)),
    ("NORM.INV", (0.5, 0, 0)),
])
def test_arguments_outside_the_domain_are_num(call, args):
    assert evaluate(call, *args) == NUM


def test_degrees_of_freedom_are_truncated():
    for x, df in ((1, 2.5), (-0.3, 1.99), (4, 30.7)):
        for cumulative in (True, False):
            assert evaluate("T.DIST", x, df, cumulative) == evaluate("T.DIST", x, math.trunc(df), cumulative)
