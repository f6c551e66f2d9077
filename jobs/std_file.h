// A process's standard files, as a step names them and a child opens them.
#pragma once

typedef enum std_file { Std_in, Std_out, Std_err, Std_file_cnt } std_file_t;
