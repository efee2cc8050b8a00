// A read-only view of one argument of the kernels: a vector of the call's
// common length, or a single value that serves every position. No R header.

#ifndef PELMORA_RECYCLED_H
#define PELMORA_RECYCLED_H

#include <cstddef>

class Recycled {
public:
    Recycled(const double* values, std::size_t length) : values_(values), length_(length) {}
    // Any column type with memptr() and n_elem (the routines' vectors).
    template <class Column>
    explicit Recycled(const Column& column) : Recycled(column.memptr(), column.n_elem) {}
    double operator[](std::size_t i) const { return values_[length_ == 1 ? 0 : i]; }
    // True when one value serves every position.
    bool single() const { return length_ == 1; }
    // The values themselves (one, when single()).
    const double* data() const { return values_; }

private:
    const double* values_;
    std::size_t length_;
};

#endif
