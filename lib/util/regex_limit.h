// Limits on the repetitions of a POSIX regular expression, checked before
// it is compiled.
//
// The C library's compiler builds a copy of the repeated part for each
// repetition (E{m,n} makes n copies, E+ two), so stacked operators (a+++)
// and repeated groups inside repeated groups multiply the copies, and a
// chain of optional copies grows the compiled form with its square: a
// control line of 30 characters can take gigabytes and minutes. POSIX
// leaves stacked duplication undefined in both syntaxes and promises
// counts only up to 255, so no expression that works portably needs more
// than these limits allow. Repeating a part that can match nothing (a?,
// (a|), (^|a)) inside another such repetition is refused at any depth:
// ((a|){0,200})+ alone takes the compiler half a minute.
#pragma once

#include <cstddef>

// The limits: a count in {m}, {m,} or {m,n}; repetition operators applying
// one inside another (stacked, or around groups); the copies that the
// repetitions on its path make of one part of the expression; the copies
// of every part together (parts that no repetition copies are free).
constexpr unsigned long regex_max_count = 255;
constexpr unsigned regex_max_repeat_depth = 3;
constexpr unsigned long regex_max_part_copies = 256;
constexpr unsigned long regex_max_copies = 1024;
// Parts in a row that can each match nothing (a?, (b|), ^), counted with
// their copies: the compiler's work grows with a high power of the row.
constexpr unsigned long regex_max_empty_row = 40;

// Checks pattern, an extended expression when extended is set and a basic
// one otherwise (with the \+, \? and \| that the C library also reads in
// basic expressions), against the limits above. Returns nullptr when it is
// within them, else a constant text naming the limit that it passes, such
// as "repetition operators stack or nest more than 3 deep" or
// "repetitions of parts that can match nothing are nested". The syntax is
// not otherwise checked: that is left to the compiler.
const char *regex_repeat_refusal(const char *pattern, bool extended);
