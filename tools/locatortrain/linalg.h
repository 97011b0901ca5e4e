// Small dense linear algebra for the trainer, in double: principal components of a sample set
// (Jacobi eigen-decomposition of its covariance) and ridge regression (Cholesky). Results depend
// only on the order of the samples, never on threads.
#pragma once

#include <cstddef>
#include <vector>

namespace loctrain {

struct Components {
    std::vector<double> mean;                 // d values
    std::vector<std::vector<double>> vectors;  // unit vectors, largest variance first
    std::vector<double> variances;
};
// rows: n samples of d values each.
Components principalComponents(const std::vector<std::vector<double>>& rows, size_t keep);

// Solves (A + lambda I) x = b for a symmetric positive semi-definite d x d matrix A (row-major).
std::vector<double> solveRidge(std::vector<double> A, std::vector<double> b, size_t d, double lambda);
// The same for m right-hand sides at once (B and the result: m rows of d values).
std::vector<std::vector<double>> solveRidgeMany(std::vector<double> A, std::vector<std::vector<double>> B,
                                                size_t d, double lambda);

// Normal equations of a linear regression without intercept: XtX (d x d, row-major) and XtY
// (m rows of d) of n samples x (d values) with targets y (m values), summed in sample order;
// the threads split the matrix rows, so the sums do not depend on their number.
struct NormalEquations {
    std::vector<double> xtx;
    std::vector<std::vector<double>> xty;
};
NormalEquations normalEquations(const std::vector<std::vector<float>>& x,
                                const std::vector<std::vector<double>>& y, int threads);

// The `keep` leading principal components of n samples of d values (d may be in the
// thousands): covariance in sample order, then orthogonal iteration from a fixed start.
Components leadingComponents(const std::vector<std::vector<float>>& rows, size_t keep, int threads);

}  // namespace loctrain
