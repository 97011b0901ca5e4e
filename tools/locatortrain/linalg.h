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

}  // namespace loctrain
