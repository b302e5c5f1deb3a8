#include "termio/program.hpp"

namespace termio {

void raise_error(int number, Where where) { throw ProgramError{number, static_cast<unsigned>(where.line())}; }

}  // namespace termio
