// Range and pairing input: number pairs, typed answers, positional arguments and prompts.
//
// In: the positional arguments left after the options, or with -pr the answers read from
// standard input. Out: range_start, range_end and range_count in order, pair_left and
// pair_right, and opt_help set (with the reason said) when the arguments cannot be read, so that
// the usage listing follows. Nothing here reads a folder.
#pragma once

#include "run_state.h"

// Reads two decimal numbers with a separator between them ('-', '=' or ','; '?' when none).
// A run of digits worth more than 2147483647 reads as 0, so callers reject it.
void parseSequence(const char* text, std::int32_t& first, std::int32_t& second, char& separator,
                   bool blanks_allowed);

// Removes trailing space, tab, line feed, carriage return and form feed in place.
void trim(char* text);

// Reads one line from standard input and trims it. A line longer than 255 characters, or one
// holding a NUL byte, is read whole and gives an empty answer. Returns false at the end of input or
// on a read error.
bool read_answer_line(char (&answer_line)[answer_capacity]);

// Prints the one line for a prompt or menu whose input has run out.
void report_input_ended(const run_state& state);

// Range and pairing from the positional arguments, or typed at prompts with -pr.
// Returns an exit status when standard input ended at a prompt, else keep_going.
int read_range_and_pairing(run_state& state);

// At most one of -f, -l and -n.
void check_reference_options(run_state& state);

// A reference pair was given: -f, -l or a pairing.
bool has_reference(const run_state& state);

// Puts the range in order and sets range_count.
void order_range(run_state& state);
