#include "linalg.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace loctrain {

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
    for (size_t i = 0; i < d; ++i)
        for (size_t j = 0; j < i; ++j) A[i * d + j] = A[j * d + i];
    // Cyclic Jacobi rotations.
    std::vector<double> V(d * d, 0.0);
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
                const double t = (theta >= 0 ? 1.0 : -1.0) / (std::fabs(theta) + std::sqrt(theta * theta + 1));
                const double cs = 1 / std::sqrt(t * t + 1), sn = t * cs;
                for (size_t k = 0; k < d; ++k) {
                    const double akp = A[k * d + p], akq = A[k * d + q];
                    A[k * d + p] = cs * akp - sn * akq;
                    A[k * d + q] = sn * akp + cs * akq;
                }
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
        // A fixed sign: the largest entry positive, so runs agree.
        size_t big = 0;
        for (size_t i = 1; i < d; ++i)
            if (std::fabs(v[i]) > std::fabs(v[big]) + 1e-12) big = i;
        if (v[big] < 0)
            for (double& x : v) x = -x;
        c.vectors.push_back(v);
        c.variances.push_back(std::max(0.0, A[order[k] * d + order[k]]));
    }
    return c;
}

std::vector<double> solveRidge(std::vector<double> A, std::vector<double> b, size_t d, double lambda) {
    for (size_t i = 0; i < d; ++i) A[i * d + i] += lambda;
    // Cholesky A = L L^T in place (lower triangle).
    for (size_t j = 0; j < d; ++j) {
        double s = A[j * d + j];
        for (size_t k = 0; k < j; ++k) s -= A[j * d + k] * A[j * d + k];
        const double l = std::sqrt(std::max(s, 1e-300));
        A[j * d + j] = l;
        for (size_t i = j + 1; i < d; ++i) {
            double t = A[i * d + j];
            for (size_t k = 0; k < j; ++k) t -= A[i * d + k] * A[j * d + k];
            A[i * d + j] = t / l;
        }
    }
    for (size_t i = 0; i < d; ++i) {
        double t = b[i];
        for (size_t k = 0; k < i; ++k) t -= A[i * d + k] * b[k];
        b[i] = t / A[i * d + i];
    }
    for (size_t i = d; i-- > 0;) {
        double t = b[i];
        for (size_t k = i + 1; k < d; ++k) t -= A[k * d + i] * b[k];
        b[i] = t / A[i * d + i];
    }
    return b;
}

}  // namespace loctrain
