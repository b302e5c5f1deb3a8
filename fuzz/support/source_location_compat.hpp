// Forced into every fuzz build (-include). clang 14 with this machine's C++
// library has no std::source_location: the library header offers it only when
// the compiler has __builtin_source_location, which came with clang 15. The
// library's operations take a defaulted Where (std::source_location) for the
// error report's location number, so the fuzz build supplies a stand-in made
// of the older __builtin_FILE/__builtin_LINE (constexpr, not consteval: clang
// 14 rejects a consteval call in a default argument). With clang 15 or later this
// header adds nothing.
#pragma once

#include <source_location>

#ifndef __cpp_lib_source_location
#include <cstdint>

namespace std {

struct source_location {
  static constexpr source_location current(const char* file = __builtin_FILE(),
                                           const char* function = __builtin_FUNCTION(),
                                           std::uint_least32_t line = __builtin_LINE(),
                                           std::uint_least32_t column = __builtin_COLUMN()) noexcept {
    source_location here;
    here.file_ = file;
    here.function_ = function;
    here.line_ = line;
    here.column_ = column;
    return here;
  }
  constexpr source_location() noexcept = default;
  constexpr std::uint_least32_t line() const noexcept { return line_; }
  constexpr std::uint_least32_t column() const noexcept { return column_; }
  constexpr const char* file_name() const noexcept { return file_; }
  constexpr const char* function_name() const noexcept { return function_; }

 private:
  const char* file_ = "";
  const char* function_ = "";
  std::uint_least32_t line_ = 0;
  std::uint_least32_t column_ = 0;
};

}  // namespace std
#endif
