// The C interface for other packages' compiled code (declared, with the
// parameterisation and the rules for threads, in inst/include/pelmoraAPI.h).
//
// The entry points run the same kernels as the R routines, with a poll that
// never calls into R, so they give the R functions' values to the last bit
// and are safe on threads of the caller's own. No exception leaves them: an
// element whose evaluation fails (only allocation can) is NaN.

#include "family_density.h"
#include "pelmora.h"
#include "log_density_derivatives.h"
#include "tail_derivatives.h"
#include <R_ext/Rdynload.h>
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace {

// Arrays are evaluated this many elements at a time: the kernels' working
// vectors stay bounded whatever n is, and small enough (32 KB) to be reused
// from the heap rather than mapped afresh, page by page, on every call.
const std::size_t kChunkLength = 4096;

// out[0 .. n) = kernel(n, first, mu, phi, p, values, poll) chunk by chunk,
// and missing values as the R functions give them: an element with an NA
// argument is that NA, else one with a NaN argument is NaN. The values go
// through a buffer: the kernels read their arguments again after writing,
// and a caller's out may be one of them.
template <class Kernel>
void evaluate(std::size_t n, const double* first, const double* mu, const double* phi,
              const double* p, double* out, Kernel kernel) {
    std::vector<double> values;
    for (std::size_t begin = 0; begin < n; begin += kChunkLength) {
        const std::size_t length = std::min(kChunkLength, n - begin);
        try {
            values.resize(length);
            const Recycled first_at(first + begin, length), mu_at(mu + begin, length),
                phi_at(phi + begin, length), p_at(p + begin, length);
            InterruptPoll poll = InterruptPoll::outside_r();
            kernel(length, first_at, mu_at, phi_at, p_at, values.data(), poll);
            missing_as_given(length, values.data(), first_at, mu_at, phi_at, p_at);
            std::copy(values.begin(), values.end(), out + begin);
        } catch (...) {
            std::fill(out + begin, out + begin + length,
                      std::numeric_limits<double>::quiet_NaN());
        }
    }
}

}  // namespace

extern "C" {

int pelmora_api_version(void) { return 3; }

void pelmora_dtweedie_array(std::size_t n, const double* x, const double* mu, const double* phi,
                            const double* p, int give_log, double* out) {
    evaluate(n, x, mu, phi, p, out,
             [give_log](std::size_t n, const Recycled& x, const Recycled& mu, const Recycled& phi,
                        const Recycled& p, double* values, InterruptPoll& poll) {
                 family_density_into(n, x.data(), mu, phi, p, give_log != 0, values, poll);
             });
}

void pelmora_ptweedie_array(std::size_t n, const double* q, const double* mu, const double* phi,
                            const double* p, int lower_tail, int log_p, double* out) {
    evaluate(n, q, mu, phi, p, out,
             [lower_tail, log_p](std::size_t n, const Recycled& q, const Recycled& mu,
                                 const Recycled& phi, const Recycled& p, double* values,
                                 InterruptPoll& poll) {
                 family_probability_into(n, q, mu, phi, p, lower_tail != 0, log_p != 0, values,
                                         poll);
             });
}

void pelmora_qtweedie_array(std::size_t n, const double* prob, const double* mu,
                            const double* phi, const double* p, int lower_tail, int log_p,
                            double* out) {
    // (A value that is not a probability has no quantile: NaN, unless a
    // missing argument makes the element missing.)
    evaluate(n, prob, mu, phi, p, out,
             [lower_tail, log_p](std::size_t n, const Recycled& prob, const Recycled& mu,
                                 const Recycled& phi, const Recycled& p, double* values,
                                 InterruptPoll& poll) {
                 family_quantile_into(n, prob, mu, phi, p, lower_tail != 0, log_p != 0, values,
                                      poll);
             });
}

double pelmora_dtweedie(double x, double mu, double phi, double p, int give_log) {
    double out;
    // The usual element without the array form's sorting and buffers (the
    // same arithmetic, so the same value).
    try {
        if (short_series_density_one(x, mu, phi, p, give_log != 0, out)) return out;
    } catch (...) {
        // (only the lock can fail: the array form decides)
    }
    pelmora_dtweedie_array(1, &x, &mu, &phi, &p, give_log, &out);
    return out;
}

double pelmora_ptweedie(double q, double mu, double phi, double p, int lower_tail, int log_p) {
    double out;
    pelmora_ptweedie_array(1, &q, &mu, &phi, &p, lower_tail, log_p, &out);
    return out;
}

double pelmora_qtweedie(double prob, double mu, double phi, double p, int lower_tail,
                        int log_p) {
    double out;
    pelmora_qtweedie_array(1, &prob, &mu, &phi, &p, lower_tail, log_p, &out);
    return out;
}

void pelmora_dtweedie_derivatives_array(std::size_t n, const double* x, const double* mu,
                                        const double* phi, const double* p, double* out) {
    std::size_t i = 0;
    try {
        // Kept per thread: callers one element at a time repeat a power,
        // whose constants cost more than an element.
        thread_local DerivativeWorkspace workspace;
        InterruptPoll poll = InterruptPoll::outside_r();
        // In chunks, so that a failure leaves the rows written before it.
        const std::size_t kChunk = 1024;
        for (; i < n; i += std::min(kChunk, n - i)) {
            const std::size_t m = std::min(kChunk, n - i);
            log_density_derivatives_into(m, Recycled(x + i, m), Recycled(mu + i, m),
                                         Recycled(phi + i, m), Recycled(p + i, m), true, out + i,
                                         n, workspace, poll);
        }
    } catch (...) {
        // (only allocation can fail: the rows not yet written are NaN)
        for (; i < n; ++i) {
            for (int k = 0; k < kDerivativeColumns; ++k) {
                out[i + k * n] = std::numeric_limits<double>::quiet_NaN();
            }
        }
    }
}

void pelmora_dtweedie_derivatives(double x, double mu, double phi, double p, double* out) {
    pelmora_dtweedie_derivatives_array(1, &x, &mu, &phi, &p, out);
}

double pelmora_dtweedie_gradient(double x, double mu, double phi, double p, int with_power,
                                 double* gradient) {
    const double log_density = pelmora_dtweedie(x, mu, phi, p, 1);
    try {
        // Kept per thread: a sampler calls one element at a time, and the
        // workspace holds the last power's saddle-point form.
        thread_local DerivativeWorkspace workspace;
        double row[kDerivativeColumns];
        log_density_derivatives(x, mu, phi, p, with_power != 0, row, workspace);
        for (int k = 0; k < 3; ++k) gradient[k] = row[k];
    } catch (...) {
        for (int k = 0; k < 3; ++k) gradient[k] = std::numeric_limits<double>::quiet_NaN();
    }
    return log_density;
}

void pelmora_ptweedie_derivatives(double q, double mu, double phi, double p, int lower_tail,
                                  double* out) {
    try {
        InterruptPoll poll = InterruptPoll::outside_r();
        log_tail_derivatives(q, mu, phi, p, lower_tail != 0, out, poll);
    } catch (...) {
        out[0] = out[1] = std::numeric_limits<double>::quiet_NaN();
    }
}

}  // extern "C"

// Registers the entry points for R_GetCCallable("pelmora", name) when the
// package's library is loaded.
// [[Rcpp::init]]
void register_c_interface(DllInfo* dll) {
    (void)dll;  // the entry points are registered by package name
    const struct {
        const char* name;
        DL_FUNC function;
    } entry_points[] = {
        {"pelmora_api_version", reinterpret_cast<DL_FUNC>(&pelmora_api_version)},
        {"pelmora_dtweedie", reinterpret_cast<DL_FUNC>(&pelmora_dtweedie)},
        {"pelmora_ptweedie", reinterpret_cast<DL_FUNC>(&pelmora_ptweedie)},
        {"pelmora_qtweedie", reinterpret_cast<DL_FUNC>(&pelmora_qtweedie)},
        {"pelmora_dtweedie_array", reinterpret_cast<DL_FUNC>(&pelmora_dtweedie_array)},
        {"pelmora_ptweedie_array", reinterpret_cast<DL_FUNC>(&pelmora_ptweedie_array)},
        {"pelmora_qtweedie_array", reinterpret_cast<DL_FUNC>(&pelmora_qtweedie_array)},
        {"pelmora_dtweedie_derivatives", reinterpret_cast<DL_FUNC>(&pelmora_dtweedie_derivatives)},
        {"pelmora_dtweedie_derivatives_array",
         reinterpret_cast<DL_FUNC>(&pelmora_dtweedie_derivatives_array)},
        {"pelmora_ptweedie_derivatives", reinterpret_cast<DL_FUNC>(&pelmora_ptweedie_derivatives)},
        {"pelmora_dtweedie_gradient", reinterpret_cast<DL_FUNC>(&pelmora_dtweedie_gradient)},
    };
    for (const auto& entry : entry_points) {
        R_RegisterCCallable("pelmora", entry.name, entry.function);
    }
}
