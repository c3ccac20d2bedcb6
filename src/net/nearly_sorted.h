// Sorting a list made of a part that mostly comes in order already and a
// short rest: the part is only checked (and sorted when it is not in
// order), the rest is sorted on its own and merged in, in place, with
// `scratch` (which keeps its memory from call to call) holding the rest
// meanwhile. Elements that compare equal keep the part's before the rest's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

template <typename T, typename Less>
void sortNearlySorted(std::vector<T>& v, std::size_t head, std::vector<T>& scratch, Less less) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(head);
    if (!std::is_sorted(v.begin(), mid, less)) std::sort(v.begin(), mid, less);
    std::sort(mid, v.end(), less);
    scratch.assign(mid, v.end());
    // From the back: the later of the two runs' last elements goes last.
    std::size_t i = head, j = scratch.size(), k = v.size();
    while (j > 0) {
        if (i > 0 && less(scratch[j - 1], v[i - 1]))
            v[--k] = v[--i];
        else
            v[--k] = scratch[--j];
    }
}
