// The routines behind the R functions for the whole family: arguments read,
// recycled and checked, one kernel call, missing values and attributes as
// base R's distribution functions give them.

#include "family_density.h"
#include "pelmora.h"
#include "log_density_derivatives.h"
#include "unit_deviance.h"
#include <algorithm>
#include <Rcpp/unwindProtect.h>
#include <vector>

namespace {

// The attributes (names, dim, dimnames, ...) of the first argument that has
// the result's length, as base R's distribution functions keep them.
void keep_attributes(SEXP result, std::initializer_list<SEXP> arguments) {
    const R_xlen_t n = Rf_xlength(result);
    for (SEXP argument : arguments) {
        if (Rf_xlength(argument) == n) {
            if (ATTRIB(argument) != R_NilValue) DUPLICATE_ATTRIB(result, argument);
            return;
        }
    }
}

// The four arguments of a routine, read as doubles (as the registered
// routines read them), and views of their values.
struct DoubleArguments {
    DoubleArguments(SEXP first, SEXP mean, SEXP dispersion, SEXP power)
        : first_values(coerce_to_double(first)), mean_values(coerce_to_double(mean)),
          dispersion_values(coerce_to_double(dispersion)),
          power_values(coerce_to_double(power)), first_at(column(first_values)),
          mean_at(column(mean_values)), dispersion_at(column(dispersion_values)),
          power_at(column(power_values)) {}
    // Their common length (checked as recycled_length() checks it), or 0
    // where one of them is empty.
    arma::uword length(const char* first_name) const {
        if (first_at.n_elem == 0 || mean_at.n_elem == 0 || dispersion_at.n_elem == 0 ||
            power_at.n_elem == 0) {
            return 0;
        }
        return recycled_length(first_at, first_name, mean_at, dispersion_at, power_at);
    }
    static arma::Col<double> column(SEXP values) {
        return arma::Col<double>(REAL(values), static_cast<arma::uword>(Rf_xlength(values)),
                                 false, true);
    }
    Rcpp::Shield<SEXP> first_values, mean_values, dispersion_values, power_values;
    const arma::Col<double> first_at, mean_at, dispersion_at, power_at;
};

// A routine over arguments of a common length (a single value serving every
// position). The arguments are doubles or are read as doubles (as the
// registered routines read them); a zero-length argument gives a
// zero-length result.
// `kernel(n, first, mean, dispersion, power, out, poll)` writes the values,
// to which base R's missing values and the attributes are added.
template <class Kernel>
SEXP recycled_routine(SEXP first, const char* first_name, SEXP mean, SEXP dispersion, SEXP power,
                      Kernel kernel) {
    const DoubleArguments arguments(first, mean, dispersion, power);
    const arma::uword n = arguments.length(first_name);
    if (n == 0) return Rf_allocVector(REALSXP, 0);
    const Recycled first_at(arguments.first_at), mean_at(arguments.mean_at),
        dispersion_at(arguments.dispersion_at), power_at(arguments.power_at);
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    double* out = REAL(result);
    InterruptPoll poll;
    kernel(n, first_at, mean_at, dispersion_at, power_at, out, poll);
    missing_as_given(n, out, first_at, mean_at, dispersion_at, power_at);
    keep_attributes(result, {first, mean, dispersion, power});
    return result;
}

SEXP warn_unresolved(void* count) {
    Rf_warning("NaNs produced: %.0f quantile(s) could not be resolved",
               static_cast<double>(*static_cast<std::size_t*>(count)));
    return R_NilValue;
}

}  // namespace

// The density (or its log) for every power.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyDensity(SEXP x, SEXP mean, SEXP dispersion, SEXP power, bool log) {
    return recycled_routine(x, "x", mean, dispersion, power,
                            [=](std::size_t n, const Recycled& x_at, const Recycled& mean_at,
                                const Recycled& dispersion_at, const Recycled& power_at,
                                double* out, InterruptPoll& poll) {
                                // The kernel reads x as an array of n: a
                                // single x is spread first.
                                std::vector<double> spread;
                                const double* x_values = x_at.data();
                                if (x_at.single() && n > 1) {
                                    spread.assign(n, x_at[0]);
                                    x_values = spread.data();
                                }
                                family_density_into(n, x_values, mean_at, dispersion_at,
                                                    power_at, log, out, poll);
                            });
}

namespace {

SEXP probability_routine(SEXP q, SEXP mean, SEXP dispersion, SEXP power, bool lower_tail,
                         bool log_p, bool tilted_expansion) {
    return recycled_routine(q, "q", mean, dispersion, power,
                            [=](std::size_t n, const Recycled& q_at, const Recycled& mean_at,
                                const Recycled& dispersion_at, const Recycled& power_at,
                                double* out, InterruptPoll& poll) {
                                family_probability_into(n, q_at, mean_at, dispersion_at, power_at,
                                                        lower_tail, log_p, out, poll,
                                                        tilted_expansion);
                            });
}

}  // namespace

// The distribution function (or its log, either tail) for every power.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyProbability(SEXP q, SEXP mean, SEXP dispersion, SEXP power, bool lower_tail,
                              bool log_p) {
    return probability_routine(q, mean, dispersion, power, lower_tail, log_p, true);
}

// The same with the laws of powers 1 < p < 2 summed over their counts
// everywhere: the tests' reference for the tilted expansion.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyProbabilityBySums(SEXP q, SEXP mean, SEXP dispersion, SEXP power,
                                    bool lower_tail, bool log_p) {
    return probability_routine(q, mean, dispersion, power, lower_tail, log_p, false);
}

// The quantile function (either tail, probabilities or their logs) for
// every power.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyQuantile(SEXP p, SEXP mean, SEXP dispersion, SEXP power, bool lower_tail,
                           bool log_p) {
    std::size_t unresolved = 0;
    Rcpp::Shield<SEXP> result(recycled_routine(
        p, "p", mean, dispersion, power,
        [=, &unresolved](std::size_t n, const Recycled& p_at, const Recycled& mean_at,
                         const Recycled& dispersion_at, const Recycled& power_at, double* out,
                         InterruptPoll& poll) {
            unresolved = family_quantile_into(n, p_at, mean_at, dispersion_at, power_at,
                                              lower_tail, log_p, out, poll);
        }));
    // (A warning may become an error, which leaves by a longjmp: under unwind
    // protection, so that the stack is unwound first.)
    if (unresolved > 0) Rcpp::unwindProtect(&warn_unresolved, &unresolved);
    return result;
}

// n draws for every power, the parameters recycled to n (as base R's random
// generators recycle theirs; each is read as the other routines read it),
// from R's random number generator. n is a whole number of draws, checked by
// the caller.
// [[Rcpp::export]]
SEXP tweedieFamilyDraws(double n, SEXP mean, SEXP dispersion, SEXP power) {
    Rcpp::Shield<SEXP> mean_values(coerce_to_double(mean)),
        dispersion_values(coerce_to_double(dispersion)), power_values(coerce_to_double(power));
    const R_xlen_t count = static_cast<R_xlen_t>(n);
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, count));
    double* out = REAL(result);
    const R_xlen_t mean_length = Rf_xlength(mean_values),
                   dispersion_length = Rf_xlength(dispersion_values),
                   power_length = Rf_xlength(power_values);
    if (mean_length == 0 || dispersion_length == 0 || power_length == 0) {
        std::fill(out, out + count, NA_REAL);
        return result;
    }
    const double *mu = REAL(mean_values), *phi = REAL(dispersion_values),
                 *p = REAL(power_values);
    InterruptPoll poll;
    StableMemberHandle member;
    for (R_xlen_t i = 0; i < count; ++i) {
        out[i] = family_draw(mu[i % mean_length], phi[i % dispersion_length], p[i % power_length],
                             member, poll);
        poll.add(1);
    }
    return result;
}

// The derivatives of the log-density (one row per element, columns in the
// order of DerivativeColumn), the arguments recycled to their common length;
// with_power = false leaves the power's columns NaN and skips their cost.
// [[Rcpp::export(rng = false)]]
SEXP tweedieLogDensityDerivatives(SEXP x, SEXP mean, SEXP dispersion, SEXP power,
                                  bool with_power) {
    const DoubleArguments arguments(x, mean, dispersion, power);
    // No rows from a zero-length argument, as the other routines give.
    const arma::uword n = arguments.length("x");
    Rcpp::Shield<SEXP> result(Rf_allocMatrix(REALSXP, static_cast<int>(n), kDerivativeColumns));
    double* out = REAL(result);
    const Recycled xs(arguments.first_at), means(arguments.mean_at),
        dispersions(arguments.dispersion_at), powers(arguments.power_at);
    InterruptPoll poll;
    // Kept across calls (R's thread only calls this): a call with the last
    // call's power makes none of its constants again. It holds functions of
    // the power, mean and dispersion alone, so values do not depend on it.
    thread_local DerivativeWorkspace workspace;
    log_density_derivatives_into(n, xs, means, dispersions, powers, with_power, out, n, workspace,
                                 poll);
    // Column names, and x's names for the rows where x has the result's length.
    // (Made once and kept from R's garbage collector: shared by every result.)
    static SEXP column_names = R_NilValue;
    if (column_names == R_NilValue) {
        static const char* const kColumnNames[kDerivativeColumns] = {
            "mean", "dispersion", "power", "mean.mean", "mean.dispersion", "mean.power",
            "dispersion.dispersion", "dispersion.power", "power.power"};
        SEXP names = PROTECT(Rf_allocVector(STRSXP, kDerivativeColumns));
        for (int k = 0; k < kDerivativeColumns; ++k) {
            SET_STRING_ELT(names, k, Rf_mkChar(kColumnNames[k]));
        }
        MARK_NOT_MUTABLE(names);  // (modified only as a copy)
        R_PreserveObject(names);
        UNPROTECT(1);
        column_names = names;
    }
    SEXP x_names = Rf_getAttrib(x, R_NamesSymbol);
    Rcpp::Shield<SEXP> dimnames(Rf_allocVector(VECSXP, 2));
    if (x_names != R_NilValue && static_cast<arma::uword>(Rf_xlength(x)) == n) {
        SET_VECTOR_ELT(dimnames, 0, x_names);
    }
    SET_VECTOR_ELT(dimnames, 1, column_names);
    Rf_setAttrib(result, R_DimNamesSymbol, dimnames);
    return result;
}

// The unit deviance d(y, mu) of one power, y and mu recycled to their
// common length (one of them of length 1, or both of one length).
// [[Rcpp::export(rng = false)]]
SEXP tweedieUnitDeviance(SEXP y, SEXP mean, double power) {
    Rcpp::Shield<SEXP> y_values(coerce_to_double(y)), mean_values(coerce_to_double(mean));
    const R_xlen_t ny = Rf_xlength(y_values), nm = Rf_xlength(mean_values);
    const R_xlen_t n = ny == 0 || nm == 0 ? 0 : std::max(ny, nm);
    if (n > 0 && ((ny != n && ny != 1) || (nm != n && nm != 1))) {
        Rcpp::stop("`mean` must have length 1 or the length of `y`.");
    }
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, n));
    const Recycled y_at(REAL(y_values), static_cast<std::size_t>(ny)),
        mean_at(REAL(mean_values), static_cast<std::size_t>(nm));
    double* out = REAL(result);
    for (R_xlen_t i = 0; i < n; ++i) out[i] = unit_deviance(y_at[i], mean_at[i], power);
    return result;
}
