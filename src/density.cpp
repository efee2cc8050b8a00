// Tweedie density for 1 < p < 2, in mean mu, dispersion phi and power p.
//
//   P(Y = 0) = exp(-mu^(2-p) / (phi (2-p))),
//   f(y)     = a(y, phi, p) exp((y theta - kappa(theta)) / phi),   y > 0,
//   theta = mu^(1-p) / (1-p),   kappa(theta) = mu^(2-p) / (2-p).
//
// The normalising term a has no closed form. It is the series
//   a(y, phi, p) = (1/y) sum_{j >= 1} W_j,
//   log W_j = j log z - lgamma(j + 1) - lgamma(j alpha),   alpha = (2-p)/(p-1),
//   log z   = alpha log y - alpha log(p-1) - log(2-p) - (alpha+1) log phi,
// summed from its largest term outward until the terms become negligible
// (Dunn and Smyth 2005, Statistics and Computing 15, 267-280). All arithmetic
// is on the log scale; the natural scale is one exp() at the end.

#include "pelmora.h"
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A pass stops at the first term more than 37 log units below the largest
// seen. exp(-37) ~ 8.5e-17 is below half the spacing of doubles near 1, and
// beyond the mode the terms shrink faster than geometrically, so the omitted
// tail cannot move the rounded sum.
const double kSeriesCutoff = 37.0;

// Near its mode j0 the log term falls roughly as (j - j0)^2 (alpha + 1) / (2 j0),
// so a pass walks about sqrt(2 * 37 * j0 / (alpha + 1)) terms on each side.
// That half-width, plus a margin of 5, sizes the log-gamma tables.
const double kTwiceCutoff = 74.0;
const double kTableMargin = 5.0;

// Term indices are kept below 2^32. An element whose walk would reach it is
// given NaN: its series would take hundreds of thousands of terms per side and
// its mode estimate is beyond anything a finite sample produces.
const double kIndexLimit = 4294967296.0;

// Upper bound on one shared table, in terms (two doubles each). Groups whose
// walks spread further are split into several tables.
const double kMaxTableTerms = 1 << 21;

// lgamma(j + 1) and lgamma(j alpha) for the term indices first .. first + size - 1,
// shared by the elements of one power whose walks overlap. Outside the table
// the same values are computed directly, so a table only saves time.
class LogGammaTable {
public:
    LogGammaTable(double alpha, double first, std::size_t size, InterruptPoll& poll)
        : alpha_(alpha), first_(first), log_factorial_(size), log_gamma_shape_(size) {
        for (std::size_t s = 0; s < size; ++s) {
            const double j = first + static_cast<double>(s);
            log_factorial_[s] = std::lgamma(j + 1.0);
            log_gamma_shape_[s] = std::lgamma(j * alpha);
        }
        poll.add(size);
    }

    // log W_j without the j log z part: lgamma(j + 1) + lgamma(j alpha), kept
    // as two subtractions so that the association matches the direct form.
    double log_term(double j, double log_z) const {
        const double offset = j - first_;
        if (offset >= 0.0 && offset < static_cast<double>(log_factorial_.size())) {
            const std::size_t s = static_cast<std::size_t>(offset);
            return (j * log_z - log_factorial_[s]) - log_gamma_shape_[s];
        }
        return (j * log_z - std::lgamma(j + 1.0)) - std::lgamma(j * alpha_);
    }

private:
    double alpha_;
    double first_;
    std::vector<double> log_factorial_;
    std::vector<double> log_gamma_shape_;
};

// Sum of exp(t) over the terms t, held as a running maximum and a sum scaled
// by exp(-maximum), so that exp() never sees a positive argument.
struct LogSumExp {
    double max_term = -kInf;
    double scaled_sum = 0.0;

    void add(double t) {
        if (t > max_term) {
            scaled_sum = scaled_sum * std::exp(max_term - t) + 1.0;
            max_term = t;
        } else {
            scaled_sum += std::exp(t - max_term);
        }
    }
    // True when t is negligible against the largest term; NaN also stops a
    // pass, so that no input walks forever.
    bool negligible(double t) const { return !(t >= max_term - kSeriesCutoff); }
    double log_value() const { return max_term + std::log(scaled_sum); }
};

// log sum_{j >= 1} W_j, starting at the rounded mode estimate and walking up,
// then down, each pass ending at the first negligible term.
double log_series_sum(double log_z, double mode, const LogGammaTable& table,
                      InterruptPoll& poll) {
    const double start = std::max(static_cast<double>(std::llround(mode)), 1.0);
    LogSumExp sum;
    sum.add(table.log_term(start, log_z));
    double j = start + 1.0;
    for (;; j += 1.0) {
        const double t = table.log_term(j, log_z);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    double walked = j - start;
    for (j = start - 1.0; j >= 1.0; j -= 1.0) {
        const double t = table.log_term(j, log_z);
        if (sum.negligible(t)) break;
        sum.add(t);
    }
    walked += start - j;
    poll.add(static_cast<std::size_t>(walked));
    return sum.log_value();
}

// Evaluates log a(y, phi, p) for the members of one power group whose term
// ranges [first, last] overlap, with one shared table when there are several.
void evaluate_cluster(const std::vector<arma::uword>& members, double first, double last,
                      double alpha, const arma::Col<double>& log_z,
                      const arma::Col<double>& mode, const arma::Col<double>& log_y,
                      arma::Col<double>& result, InterruptPoll& poll) {
    const std::size_t size =
        members.size() > 1 ? static_cast<std::size_t>(last - first + 1.0) : 0;
    const LogGammaTable table(alpha, first, size, poll);
    for (const arma::uword k : members) {
        result[k] = log_series_sum(log_z[k], mode[k], table, poll) - log_y[k];
    }
}

// One group: all elements with the same power p. The positions in `members`
// index y, phi and the result.
void evaluate_power_group(const arma::uvec& members, double p, const arma::Col<double>& y,
                          const arma::Col<double>& phi, arma::Col<double>& result,
                          InterruptPoll& poll) {
    const double alpha = (2.0 - p) / (p - 1.0);
    const double c1 = std::log(2.0 - p);
    const double c2 = std::log(p - 1.0) * alpha;

    const arma::Col<double> y_g = y.elem(members);
    const arma::Col<double> phi_g = phi.elem(members);
    const arma::Col<double> log_y = arma::log(y_g);
    const arma::Col<double> log_z = log_y * alpha - c2 - c1 - arma::log(phi_g) * (alpha + 1.0);
    const arma::Col<double> mode = arma::pow(y_g, 2.0 - p) / (phi_g * (2.0 - p));
    const arma::Col<double> half_width = arma::sqrt(kTwiceCutoff * mode / (alpha + 1.0));
    arma::Col<double> first = arma::floor(mode - half_width) - kTableMargin;
    first.elem(arma::find(first < 1.0)).fill(1.0);
    const arma::Col<double> last = arma::ceil(mode + half_width) + kTableMargin;

    arma::Col<double> group_result(members.n_elem, arma::fill::value(kNaN));
    const arma::uvec walkable = arma::find(last < kIndexLimit);
    if (!walkable.is_empty()) {
        const arma::Col<double> first_w = first.elem(walkable);
        const arma::Col<double> last_w = last.elem(walkable);
        const double span = last_w.max() - first_w.min() + 1.0;
        const double walked = arma::accu(last_w - first_w + 1.0);
        if (span <= walked && span <= kMaxTableTerms) {
            // The usual case: the walks overlap enough that one table for the
            // whole group costs no more than the terms it serves.
            const std::vector<arma::uword> all(walkable.begin(), walkable.end());
            evaluate_cluster(all, first_w.min(), last_w.max(), alpha, log_z, mode, log_y,
                             group_result, poll);
        } else {
            // Widely spread modes: tables only over runs of overlapping walks,
            // so that memory follows the terms actually summed.
            const arma::uvec order = arma::sort_index(first_w);
            std::vector<arma::uword> cluster;
            double cluster_first = 0.0, cluster_last = -1.0;
            for (const arma::uword o : order) {
                const arma::uword k = walkable[o];
                const double joined_last = std::max(cluster_last, last[k]);
                const bool joins = !cluster.empty() && first[k] <= cluster_last + 1.0 &&
                                   joined_last - cluster_first + 1.0 <= kMaxTableTerms;
                if (!joins && !cluster.empty()) {
                    evaluate_cluster(cluster, cluster_first, cluster_last, alpha, log_z,
                                     mode, log_y, group_result, poll);
                    cluster.clear();
                }
                if (cluster.empty()) {
                    cluster_first = first[k];
                    cluster_last = last[k];
                } else {
                    cluster_last = joined_last;
                }
                cluster.push_back(k);
            }
            evaluate_cluster(cluster, cluster_first, cluster_last, alpha, log_z, mode,
                             log_y, group_result, poll);
        }
    }
    result.elem(members) = group_result;
}

// log a(y, phi, p) for positive finite y, positive finite phi and 1 < p < 2.
// Elements that share a power share log-gamma tables; grouping sorts the
// powers once, so many distinct powers cost no repeated scans.
arma::Col<double> log_normalising_term(const arma::Col<double>& y,
                                       const arma::Col<double>& dispersion,
                                       const arma::Col<double>& power) {
    arma::Col<double> result(y.n_elem, arma::fill::zeros);
    InterruptPoll poll;
    if (power.min() == power.max()) {
        evaluate_power_group(arma::regspace<arma::uvec>(0, y.n_elem - 1), power[0], y,
                             dispersion, result, poll);
        return result;
    }
    const arma::uvec order = arma::stable_sort_index(power);
    arma::uword begin = 0;
    while (begin < order.n_elem) {
        const double p = power[order[begin]];
        arma::uword end = begin + 1;
        while (end < order.n_elem && power[order[end]] == p) ++end;
        evaluate_power_group(order.subvec(begin, end - 1), p, y, dispersion, result, poll);
        begin = end;
    }
    return result;
}

}  // namespace

// [[Rcpp::export]]
arma::Col<double> tweedieDensity(arma::Col<double> x, arma::Col<double> mean,
                                 arma::Col<double> dispersion, arma::Col<double> power,
                                 bool log) {
    const arma::uword n = recycle_arguments(x, "x", mean, dispersion, power);
    arma::Col<double> out(n, arma::fill::value(kNaN));

    // Outside the support, whatever the parameters.
    out.elem(arma::find(x < 0.0)).fill(-kInf);
    out.elem(arma::find(x == kInf)).fill(-kInf);

    const arma::uvec zero = arma::find(x == 0.0);
    if (!zero.is_empty()) {
        const arma::Col<double> mu = mean.elem(zero);
        const arma::Col<double> phi = dispersion.elem(zero);
        const arma::Col<double> p = power.elem(zero);
        const arma::Col<double> mu_2p = arma::pow(mu, 2.0 - p);
        out.elem(zero) = -mu_2p / (phi % (2.0 - p));
    }

    const double largest_finite = std::numeric_limits<double>::max();
    const arma::uvec in_support = (x > 0.0) % (x <= largest_finite);
    // The series is defined only for a positive finite dispersion and
    // 1 < p < 2; other elements keep NaN (a NaN power included).
    const arma::uvec in_domain =
        (dispersion > 0.0) % (dispersion <= largest_finite) % (power > 1.0) % (power < 2.0);
    const arma::uvec positive = arma::find(in_support % in_domain);
    if (!positive.is_empty()) {
        const arma::Col<double> y = x.elem(positive);
        const arma::Col<double> mu = mean.elem(positive);
        const arma::Col<double> phi = dispersion.elem(positive);
        const arma::Col<double> p = power.elem(positive);
        const arma::Col<double> log_a = log_normalising_term(y, phi, p);
        const arma::Col<double> mu_1p = arma::pow(mu, 1.0 - p);
        const arma::Col<double> mu_2p = arma::pow(mu, 2.0 - p);
        out.elem(positive) = log_a + ((y % (mu_1p / (1.0 - p))) - (mu_2p / (2.0 - p))) / phi;
    }

    if (log) return out;
    return arma::exp(out);
}
