// How the call routines read an R argument into a column vector of doubles.
// The generated routines include this file, so the reading below replaces
// the vector library's default one for arma::Col<double>.
//
// Coercion to double can raise an R warning: a complex value loses its
// imaginary part. Under options(warn = 2) that warning is an R error, and the
// longjmp that carries it would cross the C++ frames of the call, skipping
// the destructors of the vectors already read and of the random-number scope.
// Here the coercion runs under unwind protection, so the jump travels as a
// C++ exception until the call routine resumes it.

#ifndef PELMORA_TYPES_H
#define PELMORA_TYPES_H

#include <RcppArmadillo.h>

// The argument as an R double vector: itself if it is one, a coerced copy if
// it is logical, integer, complex or raw, and an Rcpp::not_compatible error
// for any other type.
SEXP coerce_to_double(SEXP argument);

namespace Rcpp {
namespace traits {

template <>
class Exporter<arma::Col<double>> {
public:
    explicit Exporter(SEXP argument) : argument_(argument) {}

    arma::Col<double> get() {
        Rcpp::Shield<SEXP> values(coerce_to_double(argument_));
        const arma::uword n = static_cast<arma::uword>(Rf_xlength(values));
        arma::Col<double> column(n);
        if (n > 0) std::copy(REAL(values), REAL(values) + n, column.memptr());
        return column;
    }

private:
    SEXP argument_;
};

}  // namespace traits
}  // namespace Rcpp

#endif
