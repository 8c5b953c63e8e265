/*
 * Turns a list of measurements into a quantile or into printable text, both formatters taking
 * their median from the quantile function. Sorting is done on copies, so the caller's order stays.
 */
#include "statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace startup_bench {

double quantile(std::vector<double> values, double q) {
    if (values.empty()) return NAN;
    std::ranges::sort(values);
    // For 10, 20, 30, 40 and q = 0.25, this is 0.75, so the result is 17.5. A q outside 0 to 1
    // would index past the list.
    const double at = q * static_cast<double>(values.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(at));
    const auto hi = static_cast<std::size_t>(std::ceil(at));
    return values[lo] + (values[hi] - values[lo]) * (at - static_cast<double>(lo));
}

std::string median_with_interval(std::vector<double> values) {
    if (values.empty()) return "n/a";
    std::ranges::sort(values);
    const double n = static_cast<double>(values.size());
    const double half_width = 1.96 * std::sqrt(n) / 2;
    // For n = 20 the half width is about 4.38, giving zero-based indices 5 and 14. For n = 3 the
    // clamps give 0 and 2, the whole range.
    const auto lo = static_cast<std::size_t>(std::max(0.0, std::floor(n / 2 - half_width)));
    const auto hi = static_cast<std::size_t>(std::min(n - 1, std::ceil(n / 2 + half_width) - 1));
    char text[128];
    std::snprintf(text, sizeof text, "%.3f (95%% CI %.3f–%.3f)", quantile(values, 0.5), values[lo],
                  values[hi]);
    return text;
}

std::string summary(const std::vector<double>& values, int decimals) {
    char text[128];
    std::snprintf(text, sizeof text, "%.*f [%.*f–%.*f]", decimals, quantile(values, 0.5), decimals,
                  quantile(values, 0.25), decimals, quantile(values, 0.75));
    return text;
}

}  // namespace startup_bench
