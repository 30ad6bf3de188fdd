#ifndef PARALLEL_H
#define PARALLEL_H

#include <functional>

// Calls work(i) for every i from 0 to count - 1 on up to threads threads,
// the caller's among them, each index once and from the lowest up; returns
// when all have ended. Once work returns false, no further index is begun.
// The jobs it is for (hashing, removing files) wait on the disk or use more
// than one core; work must touch only what belongs to its index.
void forEachIndex(int count, int threads, const std::function<bool(int)> &work);

#endif // PARALLEL_H
