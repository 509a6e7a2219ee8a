// program_entry: the wallet takes no options; any failure that escapes start-up ends it with 101.
#include "lib/run.hpp"

int main() {
  try {
    return corvane::lib::run();
  } catch (...) {
    return corvane::lib::kStartupFailureCode;
  }
}
