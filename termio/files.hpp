// The settings files: sequential files of number fields, named by small file
// numbers of the program's own choosing.
#pragma once

#include <cstdint>
#include <string_view>

#include "termio/program.hpp"

namespace termio {

inline constexpr int kInputBlockSize = 128;
inline constexpr int kFieldMax = 255;
inline constexpr int kFileNameMax = 255;
inline constexpr int kRecordLength = 128;  // handed over by the programs; unused

using FileNumber = std::int16_t;

void open_for_input(FileNumber number, std::string_view name, int record_length = kRecordLength,
                    Where where = Where::current());
void open_for_output(FileNumber number, std::string_view name, int record_length = kRecordLength,
                     Where where = Where::current());
Number read_number_field(FileNumber number, Where where = Where::current());
void write_number(FileNumber number, Number value, Where where = Where::current());
void write_line_end(FileNumber number, Where where = Where::current());
void close_file(FileNumber number, Where where = Where::current());

// Closes every file still open, in the order of opening; failures are ignored.
// An output file not yet closed leaves the old file as it was.
void close_all_files();

}  // namespace termio
