// pelmora/stan.hpp: the Tweedie log density and log tails for Stan programs
// compiled by rstan, with their gradients, from pelmora's compiled code.
//
// A program declares, in its functions block, any of
//
//     real tweedie_lpdf(real y, real mu, real phi, real p);
//     real tweedie_lpdf(vector y, vector mu, real phi, real p);  (or real mu)
//     real tweedie_lcdf(real y, real mu, real phi, real p);
//     real tweedie_lccdf(real y, real mu, real phi, real p);
//
// (one signature per name: the Stan language of rstan 2.21 has no
// overloading) and is compiled with
//
//     rstan::stan_model(model_code = code, allow_undefined = TRUE,
//                       includes = pelmora::tweedie_stan_includes())
//
// rstan places this file inside the model's namespace, after Rcpp's and
// Stan's headers, so it includes no system header of its own.
//
// Values are pelmora's dtweedie(log = TRUE) and ptweedie(log.p = TRUE), to
// the last bit; gradients are pelmora's analytic derivatives. The log
// density's gradient in the mean is given at every power, in the dispersion
// and in y at powers 0, 2, 3 and 1 < p < 2 (at power 1 only at y = 0), in
// the power for 1 < p < 2; the tails' in the mean for powers 0, 1, 2 and
// 1 < p < 2, in the dispersion for 0 and 1 < p < 2 (and at power 1 off the
// lattice's points other than 0), none in the power. An
// argument that is a parameter where its gradient is not given, or a value
// outside the model, is rejected with a std::domain_error, the error by
// which Stan rejects a draw and says why.

#ifndef PELMORA_STAN_HPP
#define PELMORA_STAN_HPP

#include "../pelmoraAPI.h"

// The signatures below are those that stanc 2.21 declares; the Stan of rstan
// 2.26 on (Stan Math 4) declares other templates.
#if defined(STAN_MATH_MAJOR) && STAN_MATH_MAJOR >= 4
#error "pelmora/stan.hpp serves the models of rstan 2.21 (Stan Math 3), not of later versions"
#endif

namespace pelmora_stan {

// The largest power served.
const double largest_power = 1e6;

// Fetches pelmora's entry points once, on the first call (on R's thread, as
// rstan samples); loads pelmora's namespace first where this process has
// not (a worker process of a parallel run).
inline void load_pelmora() {
    static const bool loaded = [] {
#ifdef Rcpp_hpp
        Rcpp::Environment::namespace_env("pelmora");
#endif
        // (the version first: an older pelmora lacks entry points fetched below)
        if (pelmora_api_version() < PELMORA_API_VERSION) {
            throw std::runtime_error(
                "the installed pelmora is older than the header this model was compiled with: "
                "reinstall pelmora and recompile the model");
        }
        pelmora_load_api();
        return true;
    }();
    (void)loaded;
}

inline std::string describe(double y, double mu, double phi, double p) {
    std::ostringstream text;
    text << " (y = " << y << ", mu = " << mu << ", phi = " << phi << ", p = " << p << ")";
    return text.str();
}

// The checks of Stan's own distributions, by member: a power the family
// serves, a finite positive dispersion, a finite mean (positive unless p is
// 0) and a finite y (not negative unless p is 0).
inline void check_arguments(const char* function, double y, double mu, double phi, double p) {
    using stan::math::check_finite;
    using stan::math::check_nonnegative;
    using stan::math::check_positive_finite;
    check_finite(function, "Power", p);
    if (!(p == 0.0 || p == 1.0 || (p > 1.0 && p <= largest_power))) {
        stan::math::domain_error(function, "Power", p, "is ",
                                 ", but must be 0, 1 or between 1 and 1e6");
    }
    check_positive_finite(function, "Dispersion", phi);
    if (p == 0.0) {
        check_finite(function, "Mean", mu);
        check_finite(function, "Random variable", y);
    } else {
        check_positive_finite(function, "Mean", mu);
        check_nonnegative(function, "Random variable", y);
        check_finite(function, "Random variable", y);
    }
}

// One element's arguments, as doubles.
struct Element {
    double y, mu, phi, p;
};

inline void check_derivative(const char* function, const char* which, double derivative,
                             const Element& e) {
    if (!std::isfinite(derivative)) {
        std::ostringstream text;
        text << function << ": the derivative in " << which << " is not available here"
             << describe(e.y, e.mu, e.phi, e.p)
             << "; declare it as data, or see ?tweedie_stan_includes for what each power gives";
        throw std::domain_error(text.str());
    }
}

// The sum over the elements of term(e, wanted, derivatives), which gives an
// element's value and writes its derivatives in y, mu, phi and p to
// derivatives[0..3] where wanted[k] (the arguments that are parameters):
// checked arguments in, checked derivatives out, the partials to Stan.
template <class T_y, class T_mu, class T_phi, class T_p, class Term>
typename stan::return_type<T_y, T_mu, T_phi, T_p>::type sum_over_elements(
    const char* function, const char* what, const T_y& y, const T_mu& mu, const T_phi& phi,
    const T_p& p, Term term) {
    using stan::is_constant_all;
    stan::math::check_consistent_sizes(function, "Random variable", y, "Mean", mu,
                                       "Dispersion", phi, "Power", p);
    if (stan::length(y) == 0 || stan::length(mu) == 0 || stan::length(phi) == 0 ||
        stan::length(p) == 0) {
        return 0.0;
    }
    const size_t n = stan::max_size(y, mu, phi, p);
    load_pelmora();
    stan::scalar_seq_view<T_y> y_at(y);
    stan::scalar_seq_view<T_mu> mu_at(mu);
    stan::scalar_seq_view<T_phi> phi_at(phi);
    stan::scalar_seq_view<T_p> p_at(p);
    stan::math::operands_and_partials<T_y, T_mu, T_phi, T_p> partials(y, mu, phi, p);
    const bool wanted[4] = {!is_constant_all<T_y>::value, !is_constant_all<T_mu>::value,
                            !is_constant_all<T_phi>::value, !is_constant_all<T_p>::value};
    const bool differentiated = !is_constant_all<T_y, T_mu, T_phi, T_p>::value;
    static const char* const names[4] = {"y", "the mean", "the dispersion", "the power"};
    double total = 0.0, derivatives[4];
    for (size_t i = 0; i < n; ++i) {
        const Element e{stan::math::value_of(y_at[i]), stan::math::value_of(mu_at[i]),
                        stan::math::value_of(phi_at[i]), stan::math::value_of(p_at[i])};
        check_arguments(function, e.y, e.mu, e.phi, e.p);
        const double value = term(e, wanted, derivatives);
        if (std::isnan(value)) {
            throw std::domain_error(std::string(function) + ": no " + what +
                                    describe(e.y, e.mu, e.phi, e.p));
        }
        total += value;
        if (!differentiated || value == -std::numeric_limits<double>::infinity()) continue;
        for (int k = 0; k < 4; ++k) {
            if (wanted[k]) check_derivative(function, names[k], derivatives[k], e);
        }
        if (wanted[0]) partials.edge1_.partials_[i] += derivatives[0];
        if (wanted[1]) partials.edge2_.partials_[i] += derivatives[1];
        if (wanted[2]) partials.edge3_.partials_[i] += derivatives[2];
        if (wanted[3]) partials.edge4_.partials_[i] += derivatives[3];
    }
    return partials.build(total);
}

// Sum over the elements of log f(y; mu, phi, p) with its gradient.
template <bool propto, class T_y, class T_mu, class T_phi, class T_p>
typename stan::return_type<T_y, T_mu, T_phi, T_p>::type log_density(
    const T_y& y, const T_mu& mu, const T_phi& phi, const T_p& p) {
    // Nothing depends on a parameter: nothing to keep.
    if (propto && stan::is_constant_all<T_y, T_mu, T_phi, T_p>::value) return 0.0;
    auto term = [](const Element& e, const bool* wanted, double* derivatives) {
        if (!(wanted[0] || wanted[1] || wanted[2] || wanted[3])) {
            return pelmora_dtweedie(e.y, e.mu, e.phi, e.p, 1);
        }
        double gradient[3];
        const double value = pelmora_dtweedie_gradient(e.y, e.mu, e.phi, e.p, wanted[3], gradient);
        std::copy(gradient, gradient + 3, derivatives + 1);
        // Y / c has mean mu / c and dispersion phi c^(p-2), so
        // y d/dy + mu d/dmu + (2-p) phi d/dphi of log f is -1.
        if (e.p == 0.0) {
            derivatives[0] = -(e.y - e.mu) / e.phi;
        } else if (e.y > 0.0 && e.p != 1.0) {
            derivatives[0] = -(1.0 + e.mu * gradient[0] + (2.0 - e.p) * e.phi * gradient[1]) / e.y;
        } else {
            derivatives[0] = std::numeric_limits<double>::quiet_NaN();
        }
        return value;
    };
    return sum_over_elements("tweedie_lpdf", "density", y, mu, phi, p, term);
}

// Sum over the elements of log P(Y <= y) (lower) or log P(Y > y).
template <class T_y, class T_mu, class T_phi, class T_p>
typename stan::return_type<T_y, T_mu, T_phi, T_p>::type log_tail(
    const T_y& y, const T_mu& mu, const T_phi& phi, const T_p& p, bool lower,
    const char* function) {
    auto term = [lower](const Element& e, const bool* wanted, double* derivatives) {
        const double value = pelmora_ptweedie(e.y, e.mu, e.phi, e.p, lower ? 1 : 0, 1);
        if (wanted[1] || wanted[2]) {
            pelmora_ptweedie_derivatives(e.y, e.mu, e.phi, e.p, lower ? 1 : 0, derivatives + 1);
        }
        // d log T / dy = +-f(y) / T(y).
        if (wanted[0]) {
            derivatives[0] =
                (lower ? 1.0 : -1.0) * std::exp(pelmora_dtweedie(e.y, e.mu, e.phi, e.p, 1) - value);
        }
        derivatives[3] = std::numeric_limits<double>::quiet_NaN();  // not given
        return value;
    };
    return sum_over_elements(function, "tail probability", y, mu, phi, p, term);
}

}  // namespace pelmora_stan

// The signatures that rstan's generated code declares and calls: the log
// density with and without the propto template argument (a sampling
// statement passes it, `target += tweedie_lpdf(...)` does not), each for a
// real y and for a vector y with a vector or a real mean.

template <bool propto, typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const T0__& y, const T1__& mu, const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<propto>(y, mu, phi, p);
}

template <typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const T0__& y, const T1__& mu, const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<false>(y, mu, phi, p);
}

template <bool propto, typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const Eigen::Matrix<T0__, Eigen::Dynamic, 1>& y, const Eigen::Matrix<T1__, Eigen::Dynamic, 1>& mu,
    const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<propto>(y, mu, phi, p);
}

template <typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const Eigen::Matrix<T0__, Eigen::Dynamic, 1>& y, const Eigen::Matrix<T1__, Eigen::Dynamic, 1>& mu,
    const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<false>(y, mu, phi, p);
}

template <bool propto, typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const Eigen::Matrix<T0__, Eigen::Dynamic, 1>& y, const T1__& mu, const T2__& phi,
    const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<propto>(y, mu, phi, p);
}

template <typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lpdf(
    const Eigen::Matrix<T0__, Eigen::Dynamic, 1>& y, const T1__& mu, const T2__& phi,
    const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_density<false>(y, mu, phi, p);
}

template <typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lcdf(
    const T0__& y, const T1__& mu, const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_tail(y, mu, phi, p, true, "tweedie_lcdf");
}

template <typename T0__, typename T1__, typename T2__, typename T3__>
typename boost::math::tools::promote_args<T0__, T1__, T2__, T3__>::type tweedie_lccdf(
    const T0__& y, const T1__& mu, const T2__& phi, const T3__& p, std::ostream* pstream__) {
    return pelmora_stan::log_tail(y, mu, phi, p, false, "tweedie_lccdf");
}

#endif  // PELMORA_STAN_HPP
