// Poisson and gamma terms in saddle-point form (poisson_terms.h).

#include "poisson_terms.h"
#include "numerical_blocks.h"
#include <algorithm>
#include <cmath>
#include <limits>

double stirling_error(double k) {
    // The series' first omitted term, 3617 / (122400 k^15), is below 1e-19
    // from k = 15 on.
    const double r = 1.0 / k, r2 = r * r;
    return r * (1.0 / 12 -
                r2 * (1.0 / 360 -
                      r2 * (1.0 / 1260 -
                            r2 * (1.0 / 1680 -
                                  r2 * (1.0 / 1188 - r2 * (691.0 / 360360 - r2 / 156))))));
}

double deviance_term(double k, double m) {
    return deviance_term(k, m, k - m);  // k - m is exact where m / 2 <= k <= 2 m
}

double deviance_term(double k, double m, double difference) {
    if (std::fabs(difference) < 0.1 * (k + m)) {
        // k log(k/m) + m - k = (k - m) v + 2 k (v^3/3 + v^5/5 + ...),
        // v = (k - m) / (k + m), |v| < 0.1: no large terms cancel.
        const double v = difference / (k + m);
        const double v2 = v * v;
        double sum = difference * v;
        double power = 2.0 * k * v;
        for (int j = 3;; j += 2) {
            power *= v2;
            const double next = sum + power / j;
            if (next == sum) return sum;
            sum = next;
        }
    }
    const double ratio = k / m;
    // A subnormal m, or a ratio beyond the doubles, needs the logs apart.
    if (!(ratio <= std::numeric_limits<double>::max()) || m < std::numeric_limits<double>::min()) {
        return k * (std::log(k) - std::log(m)) - difference;
    }
    return k * std::log(ratio) - difference;
}

double log_small_poisson_term(double k, double m, double log_m) {
    return k * log_m - m - kLogFactorial(k);
}

double log_poisson_term_given_log(double k, double m, double log_m) {
    if (k < 15.0) return log_small_poisson_term(k, m, log_m);
    return log_poisson_term(k, m, k - m);
}

double log_poisson_term(double k, double m) {
    return log_poisson_term_given_log(k, m, k < 15.0 ? std::log(m) : 0.0);
}

double log_poisson_term(double k, double m, double difference) {
    return -stirling_error(k) - deviance_term(k, m, difference) - 0.5 * std::log(k) -
           kLogSqrt2Pi;
}

double log_gamma_density(double y, double shape, double scale) {
    const double x = y / scale;
    // y^(s-1) e^(-y/scale) / (Gamma(s) scale^s) = poisson_term(s - 1, x) / scale;
    // below 16 the saddle-point form needs Stirling's error at small
    // arguments, and the direct form has no large terms to lose.
    if (shape < 16.0) return (shape - 1.0) * std::log(x) - x - log_gamma(shape) - std::log(scale);
    return log_poisson_term(shape - 1.0, x) - std::log(scale);
}

