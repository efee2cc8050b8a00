// Vector utilities shared by the density, distribution and quantile drivers:
// argument recycling and the interrupt poll of long loops.

#include "pelmora.h"
#include <Rcpp/unwindProtect.h>
#include <algorithm>

arma::Col<double> recycle_to_length(const arma::Col<double>& values, int n,
                                    const std::string& name) {
    if (values.n_elem == static_cast<arma::uword>(n)) {
        return values;
    }
    if (values.n_elem == 1) {
        return arma::Col<double>(n, arma::fill::value(values[0]));
    }
    // Stricter than R's recycling: a length that does not divide n is no more
    // a mistake than one that does, so neither is repeated.
    Rcpp::stop("`%s` must have length 1 or length %d.", name, n);
}

arma::uword recycle_arguments(arma::Col<double>& first, const std::string& first_name,
                              arma::Col<double>& mean, arma::Col<double>& dispersion,
                              arma::Col<double>& power) {
    const int n = std::max({static_cast<int>(first.n_elem), static_cast<int>(mean.n_elem),
                            static_cast<int>(dispersion.n_elem),
                            static_cast<int>(power.n_elem)});
    first = recycle_to_length(first, n, first_name);
    mean = recycle_to_length(mean, n, "mean");
    dispersion = recycle_to_length(dispersion, n, "dispersion");
    power = recycle_to_length(power, n, "power");
    return static_cast<arma::uword>(n);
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
