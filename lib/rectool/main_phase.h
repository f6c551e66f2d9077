// The phase of a record tool's main under way, and the exit code that ends
// the run when it fails. main enters each phase before its step and leaves
// through it on every way out, a failed operator new caught around main's
// body among them:
//   rectool::main_phase phase{Exit_command_line}; // at file scope
//   ...
//   phase.enter(Exit_open_input);
//   if (files.open_input(...) != 0)
//     return phase.leave();
//   ...
//   return phase.leave(Exit_ok);
// } catch (const std::bad_alloc &) {
//   return phase.leave();
// }
#pragma once

#include "util/msg.h"

namespace rectool {

class main_phase {
public:
  explicit constexpr main_phase(int exit_code) : exit_code_(exit_code) {}
  // The steps that follow end the run with exit_code when they fail.
  void enter(int exit_code) { exit_code_ = exit_code; }
  // Ends main's trace with the phase's exit code, and gives it.
  int leave() const { return trace_end_d("main", exit_code_); }
  // The same with an exit code of the step's own (a helper's of several
  // phases, the run's end).
  int leave(int exit_code) const { return trace_end_d("main", exit_code); }

private:
  int exit_code_;
};

} // namespace rectool
