#include "common/nearest_name.h"

#include <algorithm>

namespace nearest_name {

size_t Distance(const std::string& a, const std::string& b) {
  // Three rows of the table: the one before the previous is needed for a swap.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

std::string Nearest(const std::string& unknown, const std::vector<std::string>& known) {
  if (unknown.empty()) return std::string();
  // A name of one or two characters is not taken for a slip of another.
  const size_t allowed = std::min(std::max<size_t>(2, unknown.size() / 3), unknown.size() - 1);
  std::string nearest;
  size_t best = allowed + 1;
  for (const std::string& name : known) {
    const size_t distance = Distance(unknown, name);
    if (distance < best) {
      best = distance;
      nearest = name;
    }
  }
  return nearest;
}

std::string DidYouMean(const std::string& unknown, const std::vector<std::string>& known) {
  const std::string nearest = Nearest(unknown, known);
  return nearest.empty() ? nearest : "; did you mean \"" + nearest + "\"?";
}

}  // namespace nearest_name
