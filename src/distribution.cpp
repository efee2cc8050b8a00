// Tweedie distribution function for 1 < p < 2, in mean mu, dispersion phi
// and power p. In compound form Y is a Poisson(lambda) number of gamma
// amounts with shape alpha and rate beta (Jorgensen 1997, ch. 4), so
//   F(0) = exp(-lambda),   F(x) = compound Poisson-gamma sum for x > 0,
// and F(x) = 0 below zero.

#include "pelmora.h"

// [[Rcpp::export]]
arma::Col<double> tweedieCDF(arma::Col<double> x, arma::Col<double> mean,
                             arma::Col<double> dispersion, arma::Col<double> power) {
    const arma::uword n = recycle_arguments(x, "x", mean, dispersion, power);
    arma::Col<double> lambda, alpha, beta;
    compound_parameters(mean, dispersion, power, lambda, alpha, beta);

    arma::Col<double> out(n, arma::fill::zeros);
    // The point mass is not clamped: outside the model's domain it shows
    // what the parameters give.
    const arma::uvec zero = arma::find(x == 0.0);
    if (!zero.is_empty()) {
        out.elem(zero) = arma::exp(-lambda.elem(zero));
    }
    const arma::uvec positive = arma::find(x > 0.0);
    if (!positive.is_empty()) {
        out.elem(positive) = compound_Poisson_Gamma(x.elem(positive), lambda.elem(positive),
                                                    alpha.elem(positive), beta.elem(positive));
    }
    return out;
}
