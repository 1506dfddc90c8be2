// eolfix: the line-ending converter. Writes a CR (13) before every LF (10) and copies every
// other byte unchanged, either as a filter (standard input to standard output) or from an input
// file to an output file through the temporary file "olm_unix2dos.tmp" in the current
// directory, so that input and output may be one file. The result reaches the output file
// through `cp`, and the temporary file is removed with `rm`, both run by the Bourne shell.
#pragma once

#include <cstdio>

// Longest input or output name, and longest shell command line.
constexpr int MAX_NAME_LEN = 255;
constexpr int MAX_CMD_LEN = 255;

// Results of process_all.
constexpr int EOL_OK = 0;
constexpr int EOL_READ_FAILED = -1;
constexpr int EOL_WRITE_FAILED = -2;

// Converts everything from `in` to `out` until the input ends. Flushes `out` first, then reads
// and writes the streams' descriptors directly in large blocks, so nothing may have been read
// from `in` through its stream buffer before. Returns EOL_OK; EOL_READ_FAILED when reading
// `in` failed (the blocks read before are converted and written); EOL_WRITE_FAILED when a
// write to `out` failed (how much reached `out` is unknown). Closes neither stream.
int process_all(FILE *in, FILE *out);

// Converts the file `input_file` into `output_file` (created or emptied). Ends the process with
// exit status 1 and "Cannot open file '%s'" on standard output when either cannot be opened,
// or when `output_file` is not a regular file of one name (a symbolic link, FIFO, device,
// folder or a second name of another file), belongs to another user than the effective one or
// is the input file itself: then nothing under that name is written through, emptied or waited
// on. Ends it with "Cannot read file '%s'" or "Cannot write file '%s'" when reading the input
// or writing or closing the output fails; an output that could not be written completely is
// removed. Returns only after a complete conversion, with both files closed.
void process_input(const char *input_file, const char *output_file);
