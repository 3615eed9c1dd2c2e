// condition-floor [count]: the floor under vorndel's cost per condition of its own structure,
// muparser alone. It compiles count parsers (default 1,000), each an expression of its own over x
// and prev as vorndel compiles them, and prints the private dirty memory they added per parser
// (Private_Dirty of /proc/self/smaps_rollup, before and after, after malloc_trim).
#include <malloc.h>
#include <muParser.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

long PrivateDirtyKb() {
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string key;
  long kb = 0;
  while (rollup >> key) {
    if (key == "Private_Dirty:") {
      rollup >> kb;
      return kb;
    }
    rollup.ignore(1 << 20, '\n');
  }
  return -1;
}

// Ten terms of x and prev after the bits of i, then "> 50", as in benchmarks/run-footprint.
std::string Expression(int i) {
  std::string text;
  for (int b = 0; b < 10; ++b) text += (i >> b & 1) != 0 ? "x + " : "prev + ";
  return text.substr(0, text.size() - 3) + " > 50";
}

struct Condition {
  double x = 0;
  double prev = 0;
  mu::Parser parser;
};

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  std::vector<std::unique_ptr<Condition>> conditions;
  conditions.reserve(count);
  malloc_trim(0);
  const long before = PrivateDirtyKb();
  for (int i = 0; i < count; ++i) {
    auto condition = std::make_unique<Condition>();
    condition->parser.DefineVar("x", &condition->x);
    condition->parser.DefineVar("prev", &condition->prev);
    condition->parser.SetExpr(Expression(i));
    condition->parser.Eval();
    conditions.push_back(std::move(condition));
  }
  malloc_trim(0);
  const long after = PrivateDirtyKb();
  std::cout << count << " parsers: private dirty +" << after - before << " kB, "
            << (after - before) * 1024 / count << " bytes per parser" << std::endl;
}
