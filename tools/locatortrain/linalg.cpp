/*
 * Supplies the dense linear algebra of the trainers: principal components, ridge solutions and the
 * sums they are built from. Small problems get a full Jacobi eigenvalue solution, large ones an
 * orthogonal iteration that finds just the leading components. Matrices are flat row-major arrays
 * of d * d doubles. Signs, starting vectors and the order of summation are fixed, so the results
 * do not depend on the thread count.
 */
#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fitpath.h"

namespace loctrain {

namespace {

// A component's sign is arbitrary: the largest entry is made positive, so runs agree.
void fixSign(std::vector<double>& v) {
    // The small margin lets the earlier entry win when two are equal up to rounding. For example
    // 0.3, -0.8 turns into -0.3, 0.8.
    size_t big = 0;
    for (size_t i = 1; i < v.size(); ++i)
        if (std::fabs(v[i]) > std::fabs(v[big]) + 1e-12) big = i;
    if (!v.empty() && v[big] < 0)
        for (double& x : v) x = -x;
}

}  // namespace

// Gives at most keep unit vectors with their variances, largest first; no rows give an empty
// result. The work grows with the cube of the row length, so it suits short rows.
Components principalComponents(const std::vector<std::vector<double>>& rows, size_t keep) {
    Components c;
    if (rows.empty()) return c;
    const size_t d = rows[0].size(), n = rows.size();
    c.mean.assign(d, 0.0);
    for (const auto& r : rows)
        for (size_t j = 0; j < d; ++j) c.mean[j] += r[j] / double(n);
    std::vector<double> A(d * d, 0.0);
    std::vector<double> centred(d);
    for (const auto& r : rows) {
        for (size_t j = 0; j < d; ++j) centred[j] = r[j] - c.mean[j];
        for (size_t i = 0; i < d; ++i)
            for (size_t j = i; j < d; ++j) A[i * d + j] += centred[i] * centred[j] / double(n);
    }
    // Only the upper half was summed, but the rotations read and write whole rows and columns.
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < i; ++j) A[i * d + j] = A[j * d + i];
    // Cyclic Jacobi rotations.
    std::vector<double> V(d * d, 0.0);
    // V starts as the identity and collects the rotations, so its columns end up as the
    // eigenvectors.
    for (size_t i = 0; i < d; ++i) V[i * d + i] = 1;
    for (int sweep = 0; sweep < 60; ++sweep) {
        double off = 0;
        for (size_t i = 0; i < d; ++i)
            for (size_t j = i + 1; j < d; ++j) off += A[i * d + j] * A[i * d + j];
        if (off < 1e-22) break;
        for (size_t p = 0; p < d; ++p)
            for (size_t q = p + 1; q < d; ++q) {
                const double apq = A[p * d + q];
                if (std::fabs(apq) < 1e-300) continue;
                const double theta = (A[q * d + q] - A[p * d + p]) / (2 * apq);
                // The smaller of the two possible tangents, which keeps the rotation within 45
                // degrees. With both diagonal entries 2 and apq = 1, theta is 0 and t is 1, and
                // the diagonal becomes 1 and 3.
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
                for (size_t k = 0; k < d; ++k) {
                    const double akp = A[k * d + p], akq = A[k * d + q];
                    A[k * d + p] = cs * akp - sn * akq;
                    A[k * d + q] = sn * akp + cs * akq;
                }
                // The rows are turned after the columns and must read their results; together the
                // two loops keep A symmetric and bring entry p, q to zero up to rounding.
                for (size_t k = 0; k < d; ++k) {
                    const double apk = A[p * d + k], aqk = A[q * d + k];
                    A[p * d + k] = cs * apk - sn * aqk;
                    A[q * d + k] = sn * apk + cs * aqk;
                }
                for (size_t k = 0; k < d; ++k) {
                    const double vkp = V[k * d + p], vkq = V[k * d + q];
                    V[k * d + p] = cs * vkp - sn * vkq;
                    V[k * d + q] = sn * vkp + cs * vkq;
                }
            }
    }
    std::vector<size_t> order(d);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return A[a * d + a] > A[b * d + b]; });
    for (size_t k = 0; k < std::min(keep, d); ++k) {
        std::vector<double> v(d);
        for (size_t i = 0; i < d; ++i) v[i] = V[i * d + order[k]];
        fixSign(v);
        c.vectors.push_back(v);
        // Rounding can leave a zero variance slightly negative.
        c.variances.push_back(std::max(0.0, A[order[k] * d + order[k]]));
    }
    return c;
}

namespace {

// Cholesky factor of A + lambda I in place (lower triangle).
void cholesky(std::vector<double>& A, size_t d, double lambda) {
    // lambda goes on the diagonal alone. Only the lower triangle is read and overwritten; the
    // upper one keeps its old values, so the solver must not use it. For 4, 2, 2, 3 and lambda 0
    // the factor is 2, 1 and the root of 2.
    for (size_t i = 0; i < d; ++i) A[i * d + i] += lambda;
    for (size_t j = 0; j < d; ++j) {
        double s = A[j * d + j];
        for (size_t k = 0; k < j; ++k) s -= A[j * d + k] * A[j * d + k];
        // The floor keeps the root and the division by l defined when rounding pushes a pivot to
        // zero or below.
        const double l = std::sqrt(std::max(s, 1e-300));
        A[j * d + j] = l;
        for (size_t i = j + 1; i < d; ++i) {
            double t = A[i * d + j];
            const double* ri = &A[i * d];
            const double* rj = &A[j * d];
            for (size_t k = 0; k < j; ++k) t -= ri[k] * rj[k];
            A[i * d + j] = t / l;
        }
    }
}

// Solves in place, first with L downwards and then with its transpose upwards, which is why the
// second loop reads L[k * d + i].
void choleskySolve(const std::vector<double>& L, size_t d, std::vector<double>& b) {
    for (size_t i = 0; i < d; ++i) {
        double t = b[i];
        for (size_t k = 0; k < i; ++k) t -= L[i * d + k] * b[k];
        b[i] = t / L[i * d + i];
    }
    for (size_t i = d; i-- > 0;) {
        double t = b[i];
        for (size_t k = i + 1; k < d; ++k) t -= L[k * d + i] * b[k];
        b[i] = t / L[i * d + i];
    }
}

}  // namespace

std::vector<double> solveRidge(std::vector<double> A, std::vector<double> b, size_t d, double lambda) {
    cholesky(A, d, lambda);
    choleskySolve(A, d, b);
    return b;
}

// Factors the matrix once and uses it for each right-hand side, which is far cheaper than one
// solveRidge call per target.
std::vector<std::vector<double>> solveRidgeMany(std::vector<double> A, std::vector<std::vector<double>> B,
                                                size_t d, double lambda) {
    cholesky(A, d, lambda);
    for (std::vector<double>& b : B) choleskySolve(A, d, b);
    return B;
}

NormalEquations normalEquations(const std::vector<std::vector<float>>& x,
                                const std::vector<std::vector<double>>& y, int threads) {
    NormalEquations ne;
    const size_t n = x.size();
    const size_t d = n ? x[0].size() : 0, m = n && !y.empty() ? y[0].size() : 0;
    ne.xtx.assign(d * d, 0.0);
    ne.xty.assign(m, std::vector<double>(d, 0.0));
    // The work is split by feature: the worker of i writes only row i and entry i of each
    // right-hand side, so no lock is needed, and the samples are added in the same order for any
    // thread count.
    parallelFor(d, threads, [&](size_t i, int) {
        double* row = &ne.xtx[i * d];
        for (size_t s = 0; s < n; ++s) {
            const double xi = x[s][i];
            // A zero feature adds nothing to its sums, so the inner loops can be skipped.
            if (xi == 0) continue;
            const float* xs = x[s].data();
            for (size_t j = i; j < d; ++j) row[j] += xi * xs[j];
            for (size_t k = 0; k < m; ++k) ne.xty[k][i] += xi * y[s][k];
        }
    });
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < i; ++j) ne.xtx[i * d + j] = ne.xtx[j * d + i];
    return ne;
}

Components leadingComponents(const std::vector<std::vector<float>>& rows, size_t keep, int threads) {
    Components c;
    const size_t n = rows.size();
    if (n == 0) return c;
    const size_t d = rows[0].size();
    c.mean.assign(d, 0.0);
    for (const auto& r : rows)
        for (size_t j = 0; j < d; ++j) c.mean[j] += r[j];
    for (double& v : c.mean) v /= double(n);
    std::vector<std::vector<float>> centred(rows.size());
    for (size_t s = 0; s < n; ++s) {
        centred[s].resize(d);
        for (size_t j = 0; j < d; ++j) centred[s][j] = float(rows[s][j] - c.mean[j]);
    }
    // Without targets only the product matrix is built. It is a sum over the rows and not yet
    // divided by n, which is made up for when the variances are stored.
    const NormalEquations ne = normalEquations(centred, {}, threads);
    const std::vector<double>& C = ne.xtx;
    // Orthogonal iteration with a few spare vectors from a fixed start.
    const size_t k = std::min(d, keep + 4);
    std::vector<std::vector<double>> V(k, std::vector<double>(d));
    for (size_t a = 0; a < k; ++a)
        for (size_t j = 0; j < d; ++j)
            V[a][j] = std::cos(double(1 + a) * double(j + 1) * 0.7548776662) + (a == j % k);
    std::vector<double> lambda(k, 0.0);
    for (int iteration = 0; iteration < 300; ++iteration) {
        std::vector<std::vector<double>> W(k, std::vector<double>(d, 0.0));
        // Each worker writes one vector of W and only reads C and V.
        parallelFor(k, threads, [&](size_t a, int) {
            for (size_t i = 0; i < d; ++i) {
                const double* row = &C[i * d];
                double t = 0;
                for (size_t j = 0; j < d; ++j) t += row[j] * V[a][j];
                W[a][i] = t;
            }
        });
        // Gram-Schmidt in a fixed order.
        for (size_t a = 0; a < k; ++a) {
            // Each vector loses its share of the earlier, already normalised ones. Without this
            // step all of them would turn towards the strongest component.
            for (size_t b = 0; b < a; ++b) {
                double dot = 0;
                for (size_t j = 0; j < d; ++j) dot += W[a][j] * W[b][j];
                for (size_t j = 0; j < d; ++j) W[a][j] -= dot * W[b][j];
            }
            double norm = 0;
            for (size_t j = 0; j < d; ++j) norm += W[a][j] * W[a][j];
            norm = std::sqrt(norm);
            // The vector had length 1 before the multiplication, so its remaining length
            // approaches the eigenvalue as the iteration settles.
            lambda[a] = norm;
            // A vector with nothing left becomes zero rather than a division by zero.
            for (size_t j = 0; j < d; ++j) W[a][j] = norm > 0 ? W[a][j] / norm : 0;
        }
        V = std::move(W);
    }
    // The spare vectors are dropped here. There is no sorting: the fixed Gram-Schmidt order brings
    // the strongest component to the front.
    for (size_t a = 0; a < std::min(keep, k); ++a) {
        std::vector<double> v = V[a];
        fixSign(v);
        c.vectors.push_back(v);
        c.variances.push_back(lambda[a] / double(n));
    }
    return c;
}

}  // namespace loctrain
