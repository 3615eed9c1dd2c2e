// The known name an unknown one was probably meant to be, for the hint after "unknown key": the
// one at the smallest edit distance (insertions, deletions, substitutions and swaps of two
// neighbouring characters each count 1), when that distance is at most 2 or at most a third of
// the unknown name's length, and smaller than that length. Ties go to the first in the list.
// Pure functions, any thread.
#pragma once

#include <string>
#include <vector>

namespace nearest_name {

// The edit distance described above (optimal string alignment).
size_t Distance(const std::string& a, const std::string& b);

// The nearest of known, or empty when none is near enough.
std::string Nearest(const std::string& unknown, const std::vector<std::string>& known);

// "; did you mean \"<nearest>\"?", or empty.
std::string DidYouMean(const std::string& unknown, const std::vector<std::string>& known);

}  // namespace nearest_name
