// Every entry point of pelmora's C interface, called from C++ the three ways
// a package would: one element at a time, over arrays, and from threads of
// its own, each thread evaluating one contiguous slice.

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <pelmoraAPI.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Call {
    char function;  // 'd', 'p' or 'q'
    int flag_a;     // give_log for 'd', lower_tail otherwise
    int flag_b;     // log_p
    bool single;    // element by element instead of through the array form
    const double *first, *mu, *phi, *p;
    double* out;

    // Elements begin .. end - 1.
    void run(std::size_t begin, std::size_t end) const {
        if (begin >= end) return;
        if (single) {
            for (std::size_t i = begin; i < end; ++i) {
                switch (function) {
                case 'd': out[i] = pelmora_dtweedie(first[i], mu[i], phi[i], p[i], flag_a); break;
                case 'p':
                    out[i] = pelmora_ptweedie(first[i], mu[i], phi[i], p[i], flag_a, flag_b);
                    break;
                default:
                    out[i] = pelmora_qtweedie(first[i], mu[i], phi[i], p[i], flag_a, flag_b);
                }
            }
            return;
        }
        const std::size_t n = end - begin;
        switch (function) {
        case 'd':
            pelmora_dtweedie_array(n, first + begin, mu + begin, phi + begin, p + begin, flag_a,
                                   out + begin);
            break;
        case 'p':
            pelmora_ptweedie_array(n, first + begin, mu + begin, phi + begin, p + begin, flag_a,
                                   flag_b, out + begin);
            break;
        default:
            pelmora_qtweedie_array(n, first + begin, mu + begin, phi + begin, p + begin, flag_a,
                                   flag_b, out + begin);
        }
    }
};

}  // namespace

extern "C" SEXP client_version(void);

// run(begin, end) on thread_count slices of 0 .. size, each on a thread of
// its own (the function pointers fetched first, on R's thread).
template <class Run>
static void in_threads(std::size_t size, std::size_t thread_count, Run run) {
    pelmora_load_api();
    std::vector<std::thread> workers;
    const std::size_t slice = (size + thread_count - 1) / thread_count;
    for (std::size_t t = 0; t < thread_count; ++t) {
        const std::size_t begin = std::min(size, t * slice);
        const std::size_t end = std::min(size, begin + slice);
        workers.emplace_back([run, begin, end] { run(begin, end); });
    }
    for (std::thread& worker : workers) worker.join();
}

// function: "d", "p" or "q"; first, mu, phi, p: double vectors of one length;
// flag_a, flag_b: integers; single: logical; threads: integer >= 1.
extern "C" SEXP client_evaluate(SEXP function, SEXP first, SEXP mu, SEXP phi, SEXP p,
                                SEXP flag_a, SEXP flag_b, SEXP single, SEXP threads) {
    const R_xlen_t n = XLENGTH(first);
    if (XLENGTH(mu) != n || XLENGTH(phi) != n || XLENGTH(p) != n) {
        Rf_error("the four vectors must have one length");
    }
    SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
    const Call call{CHAR(STRING_ELT(function, 0))[0], Rf_asInteger(flag_a),
                    Rf_asInteger(flag_b), Rf_asLogical(single) == TRUE, REAL(first),
                    REAL(mu), REAL(phi), REAL(p), REAL(out)};
    const std::size_t size = static_cast<std::size_t>(n);
    const std::size_t thread_count = static_cast<std::size_t>(std::max(1, Rf_asInteger(threads)));
    if (thread_count == 1) {
        call.run(0, size);
    } else {
        in_threads(size, thread_count, [&call](std::size_t begin, std::size_t end) {
            call.run(begin, end);
        });
    }
    UNPROTECT(1);
    return out;
}

// The derivatives of elements begin .. end - 1 into the n x 9 column-major
// matrix out, one element at a time or through the array form (into a
// buffer of the slice's own, scattered into out).
static void derivatives_slice(std::size_t begin, std::size_t end, std::size_t n, bool single,
                              const double* x, const double* mu, const double* phi,
                              const double* p, double* out) {
    const std::size_t length = end - begin;
    if (length == 0) return;
    std::vector<double> slice(9 * length);
    if (single) {
        for (std::size_t i = 0; i < length; ++i) {
            double row[9];
            pelmora_dtweedie_derivatives(x[begin + i], mu[begin + i], phi[begin + i],
                                         p[begin + i], row);
            for (int k = 0; k < 9; ++k) slice[i + k * length] = row[k];
        }
    } else {
        pelmora_dtweedie_derivatives_array(length, x + begin, mu + begin, phi + begin, p + begin,
                                           slice.data());
    }
    for (std::size_t i = 0; i < length; ++i) {
        for (int k = 0; k < 9; ++k) out[begin + i + k * n] = slice[i + k * length];
    }
}

// The log density and its gradient (version 3 on), one element at a time
// (mode 0 with the power's column, 2 without), or (mode 1) the two tails'
// derivatives in the mean and the dispersion, into the n x 4 column-major
// matrix out.
static void gradient_slice(std::size_t begin, std::size_t end, std::size_t n, int mode,
                           const double* x, const double* mu, const double* phi,
                           const double* p, double* out) {
    for (std::size_t i = begin; i < end; ++i) {
        double row[3];
        if (mode != 1) {
            out[i] = pelmora_dtweedie_gradient(x[i], mu[i], phi[i], p[i], mode == 0, row);
            for (int k = 0; k < 3; ++k) out[i + (k + 1) * n] = row[k];
        } else {
            pelmora_ptweedie_derivatives(x[i], mu[i], phi[i], p[i], 1, row);
            out[i] = row[0];
            out[i + n] = row[1];
            pelmora_ptweedie_derivatives(x[i], mu[i], phi[i], p[i], 0, row);
            out[i + 2 * n] = row[0];
            out[i + 3 * n] = row[1];
        }
    }
}

// x, mu, phi, p: double vectors of one length; mode: integer (as for
// gradient_slice()); threads: integer >= 1.
extern "C" SEXP client_gradient(SEXP x, SEXP mu, SEXP phi, SEXP p, SEXP mode, SEXP threads) {
    const R_xlen_t n = XLENGTH(x);
    if (XLENGTH(mu) != n || XLENGTH(phi) != n || XLENGTH(p) != n) {
        Rf_error("the four vectors must have one length");
    }
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), 4));
    const std::size_t size = static_cast<std::size_t>(n);
    const int which = Rf_asInteger(mode);
    const std::size_t thread_count = static_cast<std::size_t>(std::max(1, Rf_asInteger(threads)));
    const double *x_at = REAL(x), *mu_at = REAL(mu), *phi_at = REAL(phi), *p_at = REAL(p);
    double* out_at = REAL(out);
    in_threads(size, thread_count, [=](std::size_t begin, std::size_t end) {
        gradient_slice(begin, end, size, which, x_at, mu_at, phi_at, p_at, out_at);
    });
    UNPROTECT(1);
    return out;
}

// x, mu, phi, p: double vectors of one length; single: logical; threads:
// integer >= 1. An n x 9 matrix.
extern "C" SEXP client_derivatives(SEXP x, SEXP mu, SEXP phi, SEXP p, SEXP single,
                                   SEXP threads) {
    const R_xlen_t n = XLENGTH(x);
    if (XLENGTH(mu) != n || XLENGTH(phi) != n || XLENGTH(p) != n) {
        Rf_error("the four vectors must have one length");
    }
    SEXP out = PROTECT(Rf_allocMatrix(REALSXP, static_cast<int>(n), 9));
    const std::size_t size = static_cast<std::size_t>(n);
    const bool one_at_a_time = Rf_asLogical(single) == TRUE;
    const std::size_t thread_count = static_cast<std::size_t>(std::max(1, Rf_asInteger(threads)));
    const double *x_at = REAL(x), *mu_at = REAL(mu), *phi_at = REAL(phi), *p_at = REAL(p);
    double* out_at = REAL(out);
    in_threads(size, thread_count, [=](std::size_t begin, std::size_t end) {
        derivatives_slice(begin, end, size, one_at_a_time, x_at, mu_at, phi_at, p_at, out_at);
    });
    UNPROTECT(1);
    return out;
}

static const R_CallMethodDef call_entries[] = {
    {"client_evaluate", (DL_FUNC)&client_evaluate, 9},
    {"client_derivatives", (DL_FUNC)&client_derivatives, 6},
    {"client_gradient", (DL_FUNC)&client_gradient, 6},
    {"client_version", (DL_FUNC)&client_version, 0},
    {NULL, NULL, 0}};

extern "C" void R_init_pelmoraclient(DllInfo* dll) {
    R_registerRoutines(dll, NULL, call_entries, NULL, NULL);
    R_useDynamicSymbols(dll, FALSE);
}
