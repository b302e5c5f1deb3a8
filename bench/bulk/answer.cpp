// answer: asks one number with input_number and ends. bench/run.sh pastes a
// long answer into its question, to time how fast the library takes keys.

#include <termio/input.hpp>
#include <termio/program.hpp>

namespace {

void ask() { (void)termio::input_number(""); }

}  // namespace

int main() { termio::run_program(ask); }
