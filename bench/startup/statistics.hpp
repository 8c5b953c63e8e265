// The figures the report gives: medians, quartiles and a distribution-free interval.
#pragma once

#include <string>
#include <vector>

namespace startup_bench {

// The q-quantile, interpolated between the two nearest order statistics; NaN for no values.
double quantile(std::vector<double> values, double q);

// The median with a distribution-free 95 % confidence interval: the order statistics around it
// that a binomial count puts the true median between.
std::string median_with_interval(std::vector<double> values);

// "median [first quartile–third quartile]" with that many decimals.
std::string summary(const std::vector<double>& values, int decimals);

}  // namespace startup_bench
