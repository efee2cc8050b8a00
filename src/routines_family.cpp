// The routines behind the R functions for the whole family: arguments read,
// recycled and checked, one kernel call, missing values and attributes as
// base R's distribution functions give them.

#include "family.h"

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

}  // namespace

// The density (or its log) for every power. The arguments are doubles or
// are read as doubles (as the registered routines read them); a zero-length
// argument gives a zero-length result.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyDensity(SEXP x, SEXP mean, SEXP dispersion, SEXP power, bool log) {
    Rcpp::Shield<SEXP> x_values(coerce_to_double(x)), mean_values(coerce_to_double(mean)),
        dispersion_values(coerce_to_double(dispersion)), power_values(coerce_to_double(power));
    const auto column = [](SEXP values) {
        return arma::Col<double>(REAL(values), static_cast<arma::uword>(Rf_xlength(values)),
                                 false, true);
    };
    const arma::Col<double> x_at = column(x_values), mean_at = column(mean_values),
                            dispersion_at = column(dispersion_values),
                            power_at = column(power_values);
    if (x_at.n_elem == 0 || mean_at.n_elem == 0 || dispersion_at.n_elem == 0 ||
        power_at.n_elem == 0) {
        return Rf_allocVector(REALSXP, 0);
    }
    const arma::uword n = recycled_length(x_at, "x", mean_at, dispersion_at, power_at);
    const arma::Col<double> recycled =
        x_at.n_elem == n ? arma::Col<double>() : recycle_to_length(x_at, static_cast<int>(n), "x");
    const arma::Col<double>& first = x_at.n_elem == n ? x_at : recycled;
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    arma::Col<double> out(REAL(result), n, false, true);
    InterruptPoll poll;
    family_density_into(first, Recycled(mean_at), Recycled(dispersion_at), Recycled(power_at), log,
                        out, poll);
    missing_as_given(out, Recycled(first), Recycled(mean_at), Recycled(dispersion_at),
                     Recycled(power_at));
    keep_attributes(result, {x, mean, dispersion, power});
    return result;
}

// The distribution function (or its log, either tail) for every power, read
// as tweedieFamilyDensity() reads its arguments.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyProbability(SEXP q, SEXP mean, SEXP dispersion, SEXP power, bool lower_tail,
                              bool log_p) {
    Rcpp::Shield<SEXP> q_values(coerce_to_double(q)), mean_values(coerce_to_double(mean)),
        dispersion_values(coerce_to_double(dispersion)), power_values(coerce_to_double(power));
    // (Copies: recycling replaces them.)
    const auto column = [](SEXP values) {
        return arma::Col<double>(REAL(values), static_cast<arma::uword>(Rf_xlength(values)));
    };
    arma::Col<double> q_at = column(q_values), mean_at = column(mean_values),
                      dispersion_at = column(dispersion_values), power_at = column(power_values);
    if (q_at.n_elem == 0 || mean_at.n_elem == 0 || dispersion_at.n_elem == 0 ||
        power_at.n_elem == 0) {
        return Rf_allocVector(REALSXP, 0);
    }
    const arma::uword n = recycle_arguments(q_at, "q", mean_at, dispersion_at, power_at);
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    arma::Col<double> out;
    InterruptPoll poll;
    family_probability_into(q_at, mean_at, dispersion_at, power_at, lower_tail, log_p, out, poll);
    missing_as_given(out, Recycled(q_at), Recycled(mean_at), Recycled(dispersion_at),
                     Recycled(power_at));
    std::copy(out.begin(), out.end(), REAL(result));
    keep_attributes(result, {q, mean, dispersion, power});
    return result;
}

// The quantile function (either tail, probabilities or their logs) for
// every power, read as tweedieFamilyDensity() reads its arguments.
// [[Rcpp::export(rng = false)]]
SEXP tweedieFamilyQuantile(SEXP p, SEXP mean, SEXP dispersion, SEXP power, bool lower_tail,
                           bool log_p) {
    Rcpp::Shield<SEXP> p_values(coerce_to_double(p)), mean_values(coerce_to_double(mean)),
        dispersion_values(coerce_to_double(dispersion)), power_values(coerce_to_double(power));
    // (Copies: recycling replaces them.)
    const auto column = [](SEXP values) {
        return arma::Col<double>(REAL(values), static_cast<arma::uword>(Rf_xlength(values)));
    };
    arma::Col<double> p_at = column(p_values), mean_at = column(mean_values),
                      dispersion_at = column(dispersion_values), power_at = column(power_values);
    if (p_at.n_elem == 0 || mean_at.n_elem == 0 || dispersion_at.n_elem == 0 ||
        power_at.n_elem == 0) {
        return Rf_allocVector(REALSXP, 0);
    }
    const arma::uword n = recycle_arguments(p_at, "p", mean_at, dispersion_at, power_at);
    Rcpp::Shield<SEXP> result(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(n)));
    InterruptPoll poll;
    arma::Col<double> out =
        family_quantile(p_at, mean_at, dispersion_at, power_at, lower_tail, log_p, poll);
    missing_as_given(out, Recycled(p_at), Recycled(mean_at), Recycled(dispersion_at),
                     Recycled(power_at));
    std::copy(out.begin(), out.end(), REAL(result));
    keep_attributes(result, {p, mean, dispersion, power});
    return result;
}
