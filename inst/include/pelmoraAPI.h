/*
 * pelmoraAPI.h: pelmora's Tweedie functions for the compiled code of other
 * packages.
 *
 * A package that uses them lists pelmora under LinkingTo (for this header)
 * and under Imports (so that pelmora is loaded before the functions are
 * fetched), then includes this header in C or C++:
 *
 *     DESCRIPTION:  LinkingTo: pelmora
 *                   Imports: pelmora
 *     NAMESPACE:    importFrom(pelmora, dtweedie)   (or any other import)
 *     source:       #include <pelmoraAPI.h>
 *
 * The distributions
 * -----------------
 * Tweedie distributions by mean mu, dispersion phi > 0 and power p: the
 * variance is phi * mu^p. For 1 < p < 2, Y is a Poisson number of gamma
 * amounts, with a point mass exp(-lambda), lambda = mu^(2-p) / ((2-p) phi),
 * at zero and a continuous density on (0, Inf).
 *
 * The functions serve the whole family, as dtweedie(), ptweedie() and
 * qtweedie() do: p = 0 (normal), p = 1 (phi times a Poisson count),
 * 1 < p < 2, p = 2 (gamma) and every p > 2 up to 1e6 (the positive stable
 * members, the inverse Gaussian at p = 3 among them); other powers give
 * NaN. The values are those of pelmora's R functions with the same
 * arguments, to the last bit.
 *
 *   pelmora_dtweedie(x, mu, phi, p, give_log)
 *       the density at x (the point mass P(Y = 0) at x = 0; 0 outside the
 *       support), or its log when give_log is nonzero;
 *   pelmora_ptweedie(q, mu, phi, p, lower_tail, log_p)
 *       P(Y <= q) when lower_tail is nonzero, else P(Y > q), each summed on
 *       its own (an upper tail of 1e-300 keeps its digits); its log when
 *       log_p is nonzero;
 *   pelmora_qtweedie(prob, mu, phi, p, lower_tail, log_p)
 *       the quantile: the x at which that tail equals prob (given as a log
 *       when log_p is nonzero; at p = 1 the smallest point of the lattice
 *       whose tail reaches it). 0 at or beyond the point mass, Inf for
 *       probability 1 in the lower tail or 0 in the upper.
 *   pelmora_dtweedie_derivatives(x, mu, phi, p, out)   (version 2 on)
 *       the nine derivatives of the log-density that dtweedie_derivatives()
 *       gives, written to out[0..8] in its columns' order: mean,
 *       dispersion, power, mean.mean, mean.dispersion, mean.power,
 *       dispersion.dispersion, dispersion.power, power.power (NaN where
 *       that function's help page says so, missing values included).
 *   pelmora_dtweedie_gradient(x, mu, phi, p, with_power, gradient)   (version 3 on)
 *       the log density, as pelmora_dtweedie(x, mu, phi, p, 1) gives it,
 *       with its first derivatives in the mean, the dispersion and (when
 *       with_power is nonzero; else NaN, and its cost skipped) the power
 *       written to gradient[0..2]: the first three columns of
 *       pelmora_dtweedie_derivatives() (NaN where they are, missing values
 *       included), with its accuracy;
 *   pelmora_ptweedie_derivatives(q, mu, phi, p, lower_tail, out)   (version 3 on)
 *       the derivatives of log P(Y <= q) (lower_tail nonzero) or of
 *       log P(Y > q) in the mean, out[0], and in the dispersion, out[1]:
 *       both for p = 0 and 1 < p < 2, the mean's alone for p = 1 and
 *       p = 2, NaN for other powers, where the log tail is -Inf and (for
 *       1 < p < 2) for laws so concentrated that their tails are taken
 *       from the saddle-point approximation (phi q^(p-2) below 2^-40);
 *       NaN for missing arguments too, as the derivatives.
 *
 * Arguments are doubles; lower_tail, log_p and give_log are read as C truth
 * values. Invalid input gives NaN, never an error: parameters outside the
 * model (phi <= 0, a negative mean, powers not served, non-finite values), a
 * probability outside [0, 1], and arguments that are NaN. As in the R
 * functions, an element with R's NA among its arguments (a NaN with its own
 * payload, ISNA() in R's API) is that NA, payload kept, and one with another
 * NaN among them is NaN, whatever the other arguments. The results carry the
 * accuracy that ?Tweedie states for the R functions.
 *
 * The _array forms evaluate n elements: out[i] is the function of x[i],
 * mu[i], phi[i], p[i] (every array of length n; out may be one of the
 * inputs). pelmora_dtweedie_derivatives_array() writes an n x 9 matrix in
 * R's column-major order, out[i + k * n] the k-th derivative of element i
 * (out of length 9 n, apart from the inputs). Work that depends on the power alone (the density's interpolation
 * tables, the stable members' tables) is built once and kept across calls
 * in a cache shared by all threads and by the R functions (at most 64
 * powers for 1 < p < 2, under 1 MB, and 16 powers above 2), so a density
 * call for one element costs a few times one element of an array call.
 *
 * Threads
 * -------
 * The functions never call back into R: no R errors or warnings, no R
 * allocation, no interrupt checks. They may be called from threads of the
 * caller's own, concurrently, once the function pointers are fetched.
 * Fetching uses R_GetCCallable(), which must run on R's main thread: it
 * happens at the first call of each function in each file that includes
 * this header, so make that first call (or call pelmora_load_api(), which
 * fetches them all) before starting threads. Memory for intermediate
 * vectors comes from the C++ heap; if it runs out, the elements concerned
 * are NaN. A long computation cannot be interrupted from R: split long
 * arrays if the caller needs to check for interrupts. (With glibc, the log
 * gamma function is called in its reentrant form, and a race checker finds
 * no shared writes; other C libraries' lgamma() may store the sign of
 * Gamma in a global, always the same value for the positive arguments used
 * here.)
 */

#ifndef PELMORA_API_H
#define PELMORA_API_H

#include <stddef.h>
#include <R_ext/Rdynload.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The signatures shared by the distribution and quantile functions. */
typedef double (*pelmora_tail_function)(double, double, double, double, int, int);
typedef void (*pelmora_tail_array_function)(size_t, const double*, const double*, const double*,
                                            const double*, int, int, double*);

/* The version of this interface, also at compile time: 3 (2 had no tail
 * derivatives, 1 no derivatives at all). Entry points are only ever added. */
#define PELMORA_API_VERSION 3

static inline int pelmora_api_version(void) {
    static int (*fun)(void) = NULL;
    if (fun == NULL) fun = (int (*)(void))R_GetCCallable("pelmora", "pelmora_api_version");
    return fun();
}

static inline double pelmora_dtweedie(double x, double mu, double phi, double p, int give_log) {
    static double (*fun)(double, double, double, double, int) = NULL;
    if (fun == NULL) {
        fun = (double (*)(double, double, double, double, int))R_GetCCallable(
            "pelmora", "pelmora_dtweedie");
    }
    return fun(x, mu, phi, p, give_log);
}

static inline double pelmora_ptweedie(double q, double mu, double phi, double p, int lower_tail,
                                      int log_p) {
    static pelmora_tail_function fun = NULL;
    if (fun == NULL) fun = (pelmora_tail_function)R_GetCCallable("pelmora", "pelmora_ptweedie");
    return fun(q, mu, phi, p, lower_tail, log_p);
}

static inline double pelmora_qtweedie(double prob, double mu, double phi, double p, int lower_tail,
                                      int log_p) {
    static pelmora_tail_function fun = NULL;
    if (fun == NULL) fun = (pelmora_tail_function)R_GetCCallable("pelmora", "pelmora_qtweedie");
    return fun(prob, mu, phi, p, lower_tail, log_p);
}

static inline void pelmora_dtweedie_array(size_t n, const double* x, const double* mu,
                                          const double* phi, const double* p, int give_log,
                                          double* out) {
    static void (*fun)(size_t, const double*, const double*, const double*, const double*, int,
                       double*) = NULL;
    if (fun == NULL) {
        fun = (void (*)(size_t, const double*, const double*, const double*, const double*, int,
                        double*))R_GetCCallable("pelmora", "pelmora_dtweedie_array");
    }
    fun(n, x, mu, phi, p, give_log, out);
}

static inline void pelmora_ptweedie_array(size_t n, const double* q, const double* mu,
                                          const double* phi, const double* p, int lower_tail,
                                          int log_p, double* out) {
    static pelmora_tail_array_function fun = NULL;
    if (fun == NULL) {
        fun = (pelmora_tail_array_function)R_GetCCallable("pelmora", "pelmora_ptweedie_array");
    }
    fun(n, q, mu, phi, p, lower_tail, log_p, out);
}

static inline void pelmora_qtweedie_array(size_t n, const double* prob, const double* mu,
                                          const double* phi, const double* p, int lower_tail,
                                          int log_p, double* out) {
    static pelmora_tail_array_function fun = NULL;
    if (fun == NULL) {
        fun = (pelmora_tail_array_function)R_GetCCallable("pelmora", "pelmora_qtweedie_array");
    }
    fun(n, prob, mu, phi, p, lower_tail, log_p, out);
}

static inline void pelmora_dtweedie_derivatives(double x, double mu, double phi, double p,
                                                double* out) {
    static void (*fun)(double, double, double, double, double*) = NULL;
    if (fun == NULL) {
        fun = (void (*)(double, double, double, double, double*))R_GetCCallable(
            "pelmora", "pelmora_dtweedie_derivatives");
    }
    fun(x, mu, phi, p, out);
}

static inline void pelmora_dtweedie_derivatives_array(size_t n, const double* x, const double* mu,
                                                      const double* phi, const double* p,
                                                      double* out) {
    static void (*fun)(size_t, const double*, const double*, const double*, const double*,
                       double*) = NULL;
    if (fun == NULL) {
        fun = (void (*)(size_t, const double*, const double*, const double*, const double*,
                        double*))R_GetCCallable("pelmora", "pelmora_dtweedie_derivatives_array");
    }
    fun(n, x, mu, phi, p, out);
}

static inline double pelmora_dtweedie_gradient(double x, double mu, double phi, double p,
                                               int with_power, double* gradient) {
    static double (*fun)(double, double, double, double, int, double*) = NULL;
    if (fun == NULL) {
        fun = (double (*)(double, double, double, double, int, double*))R_GetCCallable(
            "pelmora", "pelmora_dtweedie_gradient");
    }
    return fun(x, mu, phi, p, with_power, gradient);
}

static inline void pelmora_ptweedie_derivatives(double q, double mu, double phi, double p,
                                                int lower_tail, double* out) {
    static void (*fun)(double, double, double, double, int, double*) = NULL;
    if (fun == NULL) {
        fun = (void (*)(double, double, double, double, int, double*))R_GetCCallable(
            "pelmora", "pelmora_ptweedie_derivatives");
    }
    fun(q, mu, phi, p, lower_tail, out);
}

/* Fetches every function pointer of this file: call it on R's main thread
 * before calling the functions from other threads. */
static inline void pelmora_load_api(void) {
    double x = 1.0, value, derivatives[9];
    (void)pelmora_api_version();
    (void)pelmora_dtweedie(x, x, x, 1.5, 0);
    (void)pelmora_ptweedie(x, x, x, 1.5, 1, 0);
    (void)pelmora_qtweedie(0.5, x, x, 1.5, 1, 0);
    pelmora_dtweedie_array(0, &x, &x, &x, &x, 0, &value);
    pelmora_ptweedie_array(0, &x, &x, &x, &x, 1, 0, &value);
    pelmora_qtweedie_array(0, &x, &x, &x, &x, 1, 0, &value);
    pelmora_dtweedie_derivatives(x, x, x, 1.5, derivatives);
    pelmora_dtweedie_derivatives_array(0, &x, &x, &x, &x, &value);
    pelmora_ptweedie_derivatives(x, x, x, 1.5, 1, derivatives);
    (void)pelmora_dtweedie_gradient(x, x, x, 1.5, 1, derivatives);
}

#ifdef __cplusplus
}
#endif

#endif /* PELMORA_API_H */
