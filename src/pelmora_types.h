// Included first by the generated call routines, so it shapes them in two
// ways: how an R argument is read into a column vector of doubles, and how an
// exception that leaves a routine becomes an R error condition.

#ifndef PELMORA_TYPES_H
#define PELMORA_TYPES_H

// The end of every call routine. It has the same clauses as Rcpp's own
// (interrupt, resumed R jump, Rcpp::exception, std::exception, anything else,
// then stop(condition) in the base environment); only the condition is built
// here, by routine_error_condition(). Rcpp finds the calling R expression by
// evaluating sys.calls() in the global environment, which sees the R frames
// only when its evaluation runs inside a tryCatch() frame: that is the case
// in older Rcpp with unwind protection switched off, and never in current
// Rcpp, where the call comes back NULL. routine_error_condition() finds it
// the same way with every Rcpp. Rcpp defines its macro only when none is
// defined yet, and uses it in its own headers too, so the builder is declared
// before them.
#define VOID_END_RCPP                                                             \
    }                                                                             \
    catch (Rcpp::internal::InterruptedException & __ex__) {                       \
        rcpp_output_type = 1;                                                     \
    }                                                                             \
    catch (Rcpp::LongjumpException & __ex__) {                                    \
        rcpp_output_type = 3;                                                     \
        rcpp_output_condition = __ex__.token;                                     \
    }                                                                             \
    catch (std::exception & __ex__) {                                             \
        rcpp_output_type = 2;                                                     \
        rcpp_output_condition = PROTECT(::routine_error_condition(__ex__));       \
        ++nprot;                                                                  \
    }                                                                             \
    catch (...) {                                                                 \
        rcpp_output_type = 2;                                                     \
        rcpp_output_condition =                                                   \
            PROTECT(string_to_try_error("c++ exception (unknown reason)"));       \
        ++nprot;                                                                  \
    }                                                                             \
    if (rcpp_output_type == 1) {                                                  \
        Rf_onintr();                                                              \
    }                                                                             \
    if (rcpp_output_type == 2) {                                                  \
        SEXP stop_call = PROTECT(Rf_lang2(stop_sym, rcpp_output_condition));      \
        ++nprot;                                                                  \
        Rf_eval(stop_call, R_BaseEnv);                                            \
    }                                                                             \
    if (rcpp_output_type == 3) {                                                  \
        Rcpp::internal::resumeJump(rcpp_output_condition);                        \
    }                                                                             \
    UNPROTECT(nprot);

#include <exception>

typedef struct SEXPREC* SEXP;

// The R error condition for an exception that leaves a call routine: a list
// of "message", "call" and "cppstack" with class (demangled exception class,
// "C++Error", "error", "condition"). "call" is the R call that invoked the
// routine, and "cppstack" Rcpp's recorded stack trace; both are NULL for an
// Rcpp::exception raised without its call.
SEXP routine_error_condition(const std::exception& error);

#include <RcppArmadillo.h>

// The argument as an R double vector: itself if it is one, a coerced copy if
// it is logical, integer, complex or raw, and an Rcpp::not_compatible error
// for any other type.
SEXP coerce_to_double(SEXP argument);

// Coercion to double can raise an R warning: a complex value loses its
// imaginary part. Under options(warn = 2) that warning is an R error, and the
// longjmp that carries it would cross the C++ frames of the call, skipping
// the destructors of the vectors already read and of the random-number scope.
// coerce_to_double() runs under unwind protection, so the jump travels as a
// C++ exception until the call routine resumes it. This reading replaces the
// vector library's default one for arma::Col<double>.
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
