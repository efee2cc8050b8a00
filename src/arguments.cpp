// The routines' handling of arguments: recycling, conversion to doubles,
// base R's missing values, and the interrupt poll of long loops.

#include "pelmora.h"
#include <Rcpp/unwindProtect.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

[[noreturn]] static void length_error(const std::string& name, int n) {
    // Stricter than R's recycling: a length that does not divide n is no more
    // a mistake than one that does, so neither is repeated.
    Rcpp::stop("`%s` must have length 1 or length %d.", name, n);
}

arma::Col<double> recycle_to_length(const arma::Col<double>& values, int n,
                                    const std::string& name) {
    if (values.n_elem == static_cast<arma::uword>(n)) {
        return values;
    }
    if (values.n_elem == 1) {
        return arma::Col<double>(n, arma::fill::value(values[0]));
    }
    length_error(name, n);
}

arma::uword recycled_length(const arma::Col<double>& first, const std::string& first_name,
                            const arma::Col<double>& mean, const arma::Col<double>& dispersion,
                            const arma::Col<double>& power) {
    const arma::uword n = std::max({first.n_elem, mean.n_elem, dispersion.n_elem, power.n_elem});
    const std::pair<const arma::Col<double>*, std::string> arguments[] = {
        {&first, first_name}, {&mean, "mean"}, {&dispersion, "dispersion"}, {&power, "power"}};
    for (const auto& argument : arguments) {
        if (argument.first->n_elem != n && argument.first->n_elem != 1) {
            length_error(argument.second, static_cast<int>(n));
        }
    }
    return n;
}

static SEXP coerce_vector_to_double(void* argument) {
    return Rf_coerceVector(static_cast<SEXP>(argument), REALSXP);
}

SEXP coerce_to_double(SEXP argument) {
    switch (TYPEOF(argument)) {
    case REALSXP:
        return argument;
    case LGLSXP:
    case INTSXP:
    case CPLXSXP:
    case RAWSXP:
        return Rcpp::unwindProtect(&coerce_vector_to_double, argument);
    default:
        throw Rcpp::not_compatible("Not compatible with requested type: [type=%s; target=%s].",
                                   Rf_type2char(TYPEOF(argument)), Rf_type2char(REALSXP));
    }
}

static SEXP check_user_interrupt(void*) {
    R_CheckUserInterrupt();
    return R_NilValue;
}

void InterruptPoll::check() {
    // R_CheckUserInterrupt leaves by a longjmp (interrupt, time limit, or an
    // error raised by an event handler). Under unwind protection the jump
    // becomes a C++ exception that the call routine resumes once the stack
    // has been unwound.
    Rcpp::unwindProtect(&check_user_interrupt, nullptr);
}

