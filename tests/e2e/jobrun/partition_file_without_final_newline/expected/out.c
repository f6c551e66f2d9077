/* The output expected from the partition_file_without_final_newline end-to-end job run. */
1 c
