// The program record of an image whose first entry is a program, an
// executable that the launcher starts in a process of its own, rather than
// a library that it loads and calls: the program's name length, which tells
// before anything is decoded how long its path will be.
#pragma once

#include <cstdint>  // uint32_t

// Reads the own image's record into payload_state.program_record, noting
// whether it is there and whether it is the packer's: of the size, tag and
// version, with a name length that an archive can have. Reports nothing:
// the mode that runs acts on it.
void read_program_record();

// Whether the image's first entry is a program: its record is there and the packer's.
bool image_runs_program();

// The Decode failure for a record that read_program_record found present
// and not the packer's.
void require_program_record();

// The Decode failure for a program whose name, read from the archive as
// its first entry, is not of the record's length (`units`; 0 for an archive
// without entries): the record judged its command line by that length.
void check_program_name(uint32_t units);
